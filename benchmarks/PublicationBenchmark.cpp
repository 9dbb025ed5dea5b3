// The table service called directly, as the ACPI installer and the platform drivers call
// it: a fetch of the default table and of a full one against copying as many bytes, and
// the insertion of a two-scope DRHD, into an empty table and into one holding 3.9 KB,
// against copying the 32 bytes it writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Pairs.h"
#include "dmar/DmarPublicationIndex.h"
#include "sim/Boot.h"
#include "tools/dmarsim/Commands.h"

namespace {

void* (*volatile gLibcMemcpy)(void*, const void*, std::size_t) = std::memcpy;

struct Driver {
  std::unique_ptr<sim::Boot> boot;
  DMA_REMAP_PROTOCOL* protocol = nullptr;
  DMAR_DRIVER_CONTEXT* context = nullptr;
  DMAR_PUBLICATION_INDEX* index = nullptr;

  explicit Driver(bool platformInsertions) {
    boot = std::make_unique<sim::Boot>(dmarsim::DefaultProfile());
    boot->Start();
    if (platformInsertions) {
      boot->InsertStructures();
    }
    protocol = boot->protocol();
    context = boot->image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
    index = boot->image().Symbol<DMAR_PUBLICATION_INDEX*>("mDmarPublicationIndex");
  }
  EFI_STATUS Insert(UINT32 type, const void* record) {
    return protocol->InsertDmaRemap(protocol, type, record);
  }
  UINT32 Length() const { return context->WorkingTable->Header.Length; }
};

const UINT8 kPath[] = {0x02, 0x00, 0xFF, 0xFF};
const DEVICE_SCOPE kScopes[] = {{1, 0, 0, kPath}, {2, 0, 1, kPath}};
const DMAR_DRHD kTwoScopeDrhd = {DRHD_SIGNATURE, 0, 0, 0, 0xFED90000, 2, kScopes};

// The default profile's table, as its platform drivers insert it.
Driver& DefaultTable() {
  static Driver& driver = *new Driver(true);
  return bench::Current(driver);
}

// A full table of the default platform's kind: its platform drivers' insertions made
// again and again until no more fit.
Driver& FullTable() {
  static Driver* driver = [] {
    auto* d = new Driver(true);
    for (UINT32 before = 0; d->Length() != before;) {
      before = d->Length();
      d->boot->InsertStructures();
    }
    return d;
  }();
  return bench::Current(*driver);
}

// The worst case for runs: a table filled to the last byte that fits with every class in
// turn, so that no two neighbours share a pass and each structure is a run of its own.
Driver& InterleavedTable() {
  static Driver* driver = [] {
    auto* d = new Driver(false);
    const DMAR_DRHD drhd[2] = {{DRHD_SIGNATURE, 0, 0, 0, 0xA000, 1, kScopes},
                               {DRHD_SIGNATURE, 1, 0, 1, 0xB000, 1, kScopes}};
    const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x1000, 0x1FFF, 1, kScopes};
    const DMAR_ATSR atsr[2] = {{ATSR_SIGNATURE, 0, 0, 1, kScopes},
                               {ATSR_SIGNATURE, 1, 0, 0, nullptr}};
    const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0xA000, 0};
    const DMAR_SATC satc = {SATC_SIGNATURE, 0, 0, 0, nullptr};
    const struct {
      UINT32 type;
      const void* record;
    } rotation[] = {{DMA_REMAP_TYPE_DRHD, &drhd[0]}, {DMA_REMAP_TYPE_RMRR, &rmrr},
                    {DMA_REMAP_TYPE_DRHD, &drhd[1]}, {DMA_REMAP_TYPE_ATSR, &atsr[0]},
                    {DMA_REMAP_TYPE_RHSA, &rhsa},    {DMA_REMAP_TYPE_ATSR, &atsr[1]},
                    {DMA_REMAP_TYPE_SATC, &satc}};
    for (int i = 0;; i++) {
      const auto& next = rotation[i % std::size(rotation)];
      if (d->Insert(next.type, next.record) != EFI_SUCCESS) {
        break;
      }
    }
    // The smallest structures close the gap.
    while (d->Insert(DMA_REMAP_TYPE_SATC, &satc) == EFI_SUCCESS) {
    }
    return d;
  }();
  return bench::Current(*driver);
}

void Fetch(benchmark::State& state, Driver& driver) {
  void* address = nullptr;
  for (auto _ : state) {
    driver.protocol->GetDmarTable(driver.protocol, &address);
    benchmark::ClobberMemory();
  }
  state.counters["table bytes"] = driver.Length();
  double runs = 0;
  for (UINT16 count : driver.index->RunCount) {
    runs += count;
  }
  state.counters["runs"] = runs;
}

void CopyTableBytes(benchmark::State& state, Driver& driver) {
  const UINT32 length = driver.Length();
  for (auto _ : state) {
    gLibcMemcpy(driver.context->PublishedTable, driver.context->WorkingTable, length);
    benchmark::ClobberMemory();
  }
  state.counters["table bytes"] = length;
}

void FetchDefaultTable(benchmark::State& state) {
  Fetch(state, DefaultTable());
}
BENCHMARK(FetchDefaultTable);
void MemcpyDefaultTable(benchmark::State& state) {
  CopyTableBytes(state, DefaultTable());
}
BENCHMARK(MemcpyDefaultTable);

void FetchFullTable(benchmark::State& state) {
  Fetch(state, FullTable());
}
BENCHMARK(FetchFullTable);
void MemcpyFullTable(benchmark::State& state) {
  CopyTableBytes(state, FullTable());
}
BENCHMARK(MemcpyFullTable);

void FetchInterleavedTable(benchmark::State& state) {
  Fetch(state, InterleavedTable());
}
BENCHMARK(FetchInterleavedTable);
void MemcpyInterleavedTable(benchmark::State& state) {
  CopyTableBytes(state, InterleavedTable());
}
BENCHMARK(MemcpyInterleavedTable);

// The table as it was when the insertion rounds began: its Length and the index of the
// DRHDs' pass (its count and the last run, which an appended DRHD may extend). Each round
// puts them back, the baselines' as well, so every insertion appends at the same place.
struct TableMark {
  UINT32 length = 0;
  UINT16 runCount = 0;
  DMAR_PUBLICATION_RUN lastRun = {};

  explicit TableMark(const Driver& driver)
      : length(driver.Length()), runCount(driver.index->RunCount[0]),
        lastRun(driver.index->Runs[LastRunSlot()]) {}
  std::size_t LastRunSlot() const { return runCount == 0 ? 0 : runCount - 1; }
  void Restore(Driver& driver) const {
    driver.context->WorkingTable->Header.Length = length;
    driver.index->RunCount[0] = runCount;
    driver.index->Runs[LastRunSlot()] = lastRun;
  }
};

// A driver of its own, with an empty working table.
Driver& EmptyTable() {
  static Driver& driver = *new Driver(false);
  return bench::Current(driver);
}

// A driver of its own whose working table holds 3.9 KB of structures of every class,
// with room for one DRHD more.
Driver& NearlyFullTable() {
  static Driver* driver = [] {
    auto* d = new Driver(false);
    const DMAR_RMRR rmrr = {RMRR_SIGNATURE, 0, 0x1000, 0x1FFF, 1, kScopes};
    const DMAR_ATSR atsr = {ATSR_SIGNATURE, 1, 0, 0, nullptr};
    const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0xA000, 0};
    const struct {
      UINT32 type;
      const void* record;
    } rotation[] = {{DMA_REMAP_TYPE_DRHD, &kTwoScopeDrhd},
                    {DMA_REMAP_TYPE_RMRR, &rmrr},
                    {DMA_REMAP_TYPE_ATSR, &atsr},
                    {DMA_REMAP_TYPE_RHSA, &rhsa}};
    for (int i = 0; d->Length() < 3994; i++) {
      const auto& next = rotation[i % std::size(rotation)];
      d->Insert(next.type, next.record);
    }
    return d;
  }();
  return bench::Current(*driver);
}

void InsertInto(benchmark::State& state, Driver& driver) {
  const TableMark mark(driver);
  for (auto _ : state) {
    mark.Restore(driver);
    benchmark::DoNotOptimize(driver.Insert(DMA_REMAP_TYPE_DRHD, &kTwoScopeDrhd));
    benchmark::ClobberMemory();
  }
  state.counters["structure bytes"] = driver.Length() - mark.length;
  state.counters["table bytes"] = mark.length;
  mark.Restore(driver);
}

void CopyInto(benchmark::State& state, Driver& driver) {
  const TableMark mark(driver);
  auto* table = reinterpret_cast<UINT8*>(driver.context->WorkingTable);
  static UINT8 structure[32];
  for (auto _ : state) {
    mark.Restore(driver);
    gLibcMemcpy(table + mark.length, structure, sizeof structure);
    benchmark::ClobberMemory();
  }
}

void InsertTwoScopeDrhd(benchmark::State& state) {
  InsertInto(state, EmptyTable());
}
BENCHMARK(InsertTwoScopeDrhd);
void MemcpyTwoScopeDrhd(benchmark::State& state) {
  CopyInto(state, EmptyTable());
}
BENCHMARK(MemcpyTwoScopeDrhd);

void InsertTwoScopeDrhdNearlyFull(benchmark::State& state) {
  InsertInto(state, NearlyFullTable());
}
BENCHMARK(InsertTwoScopeDrhdNearlyFull);
void MemcpyTwoScopeDrhdNearlyFull(benchmark::State& state) {
  CopyInto(state, NearlyFullTable());
}
BENCHMARK(MemcpyTwoScopeDrhdNearlyFull);

const bool kFigures[] = {
    bench::Figure({"GetDmarTable, the default 576-byte table", "memcpy of its bytes",
                   "FetchDefaultTable", "MemcpyDefaultTable", 6}),
    bench::Figure({"GetDmarTable, a full table (4092 bytes)", "memcpy of its bytes",
                   "FetchFullTable", "MemcpyFullTable", 6}),
    bench::Figure({"GetDmarTable, a full table whose neighbours never share a class",
                   "memcpy of its bytes", "FetchInterleavedTable", "MemcpyInterleavedTable", 8}),
    bench::Figure({"InsertDmaRemap, a DRHD with two scopes, into an empty table",
                   "memcpy of its 32 bytes", "InsertTwoScopeDrhd", "MemcpyTwoScopeDrhd", 4}),
    bench::Figure({"the same into a table holding 3.9 KB", "memcpy of its 32 bytes",
                   "InsertTwoScopeDrhdNearlyFull", "MemcpyTwoScopeDrhdNearlyFull", 6}),
};

} // namespace
