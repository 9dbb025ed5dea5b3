// Module start-up on any HOB list: records of any type, GUID records named by the GUIDs
// the module looks for (setup structures, KTI host-data blocks, the static pointer table,
// the counter frequency, the debug mask) or by others, with data of any length and content,
// in any order and number, records shorter than their header among them, behind the
// HOB-list configuration table. The list ends exactly
// at the end of its allocation, so a read past it is caught.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Guid/StaticPointerTable.h"
#include "Guid/SystemTables.h"
#include "Library/AcpiTimerLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SysHostPointerLib.h"
#include "Library/UpiHostDataLib.h"
#include "Pi/PiHob.h"
#include "Protocol/KtiHostData.h"
#include "sim/profile/SetupNames.h"

namespace {

struct Named {
  const EFI_GUID* guid;
  std::size_t size; // the data the module expects
};

std::vector<Named> NamedGuids() {
  std::vector<Named> names = {{&gKtiHostData0HobGuid, 590},
                              {&gKtiHostData1HobGuid, 9179},
                              {&gKtiHostData2HobGuid, 703},
                              {&gStaticPointerTableHobGuid, 8 * 16},
                              {&gPerformanceCounterFrequencyHobGuid, 8},
                              {&gEfiGenericVariableGuid, 8}};
  for (const auto& structure : sim::kSetupStructures) {
    names.push_back({structure.guid, structure.size});
  }
  return names;
}

void Put(std::vector<std::uint8_t>& list, std::size_t at, const void* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  std::memcpy(list.data() + at, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Named> kNames = NamedGuids();
  FuzzedDataProvider in(data, size);
  fuzz::Reach::Count("inputs");
  sim::Boot boot(fuzz::CachedProfile(""), {.image = fuzz::SharedImage()});
  const fuzz::WatchdogIsAFinding watchdog(boot);

  // The record that entry 10 of a static pointer table may address; detection writes it.
  auto record = std::make_unique<std::uint8_t[]>(sizeof(CPU_AND_REVISION_INFO));
  std::vector<std::uint8_t> recordBytes =
      in.ConsumeBytes<std::uint8_t>(sizeof(CPU_AND_REVISION_INFO));
  recordBytes.resize(sizeof(CPU_AND_REVISION_INFO));
  if (in.ConsumeBool()) {
    CPU_AND_REVISION_INFO signed_{};
    signed_.Guid = gCpuAndRevisionInfoGuid;
    signed_.Size = sizeof(signed_);
    signed_.Signature = CPU_AND_REVISION_SIGNATURE;
    signed_.CpuType = recordBytes[20];
    signed_.Stepping = recordBytes[24];
    std::memcpy(recordBytes.data(), &signed_, sizeof(signed_));
  }
  std::memcpy(record.get(), recordBytes.data(), recordBytes.size());

  std::vector<std::uint8_t> list;
  for (int count = 0; count < 40 && in.remaining_bytes() != 0; count++) {
    static constexpr std::uint16_t kTypes[] = {EFI_HOB_TYPE_GUID_EXTENSION,
                                               EFI_HOB_TYPE_GUID_EXTENSION,
                                               EFI_HOB_TYPE_GUID_EXTENSION,
                                               EFI_HOB_TYPE_GUID_EXTENSION,
                                               EFI_HOB_TYPE_HANDOFF,
                                               2,
                                               3,
                                               5,
                                               6,
                                               0xFFFE,
                                               0x1234};
    std::uint16_t type = in.PickValueInArray(kTypes);
    std::size_t dataSize = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    const Named* named = nullptr;
    if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
      const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, kNames.size());
      if (which < kNames.size()) {
        named = &kNames[which];
        if (in.ConsumeProbability<float>() < 0.7f) {
          dataSize = named->size;
        } else {
          dataSize = in.ConsumeIntegralInRange<std::size_t>(0, named->size + 16);
        }
      }
    }
    // Lengths are multiples of 8, as the HOB producers align them; now and then one is
    // shorter than its header (0 included), where the walk must stop.
    const std::size_t header = type == EFI_HOB_TYPE_GUID_EXTENSION ? 24 : 8;
    std::size_t length = (header + dataSize + 7) & ~std::size_t{7};
    std::size_t declared = length;
    if (in.ConsumeProbability<float>() < 0.03f) {
      declared = 8 * in.ConsumeIntegralInRange<std::size_t>(0, header / 8 - 1);
      length = std::max<std::size_t>(declared, 8);
    }
    const std::size_t at = list.size();
    list.resize(at + std::max(length, header), 0);
    const EFI_HOB_GENERIC_HEADER generic = {type, static_cast<UINT16>(declared), 0};
    Put(list, at, &generic, sizeof(generic));
    std::size_t body = at + 8;
    if (declared < header) {
      list.resize(at + length); // only the header's first bytes; the walk stops here
      continue;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
      if (named != nullptr) {
        Put(list, body, named->guid, sizeof(EFI_GUID));
      } else {
        std::vector<std::uint8_t> guid = in.ConsumeBytes<std::uint8_t>(sizeof(EFI_GUID));
        Put(list, body, guid.data(), guid.size());
      }
      body += sizeof(EFI_GUID);
    }
    std::vector<std::uint8_t> content =
        in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(at + length - body, 48));
    Put(list, body, content.data(), content.size());
    // The static pointer table holds addresses: entry 10 is the record or nothing.
    if (named != nullptr && named->guid == &gStaticPointerTableHobGuid &&
        dataSize >= 8 * (STATIC_POINTER_CPU_AND_REVISION_ENTRY + 1)) {
      const std::uint64_t entry =
          in.ConsumeBool() ? reinterpret_cast<std::uint64_t>(record.get()) : 0;
      Put(list, body + 8 * STATIC_POINTER_CPU_AND_REVISION_ENTRY, &entry, sizeof(entry));
    }
  }
  const EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  const std::size_t at = list.size();
  list.resize(at + sizeof(end));
  Put(list, at, &end, sizeof(end));

  auto hobs = std::make_unique<std::uint8_t[]>(list.size());
  std::memcpy(hobs.get(), list.data(), list.size());
  boot.firmware().SetConfigurationTable(gEfiHobListGuid, hobs.get());
  boot.Start();
  // Expected halts: the dead loop of an assertion the list provokes (a missing structure,
  // a short record). A memory fault, a trap or the watchdog is a finding.
  constexpr auto kDeadLoop = sim::HaltKind::DeadLoop;
  constexpr auto kAssertion = sim::HaltKind::Assertion;
  FUZZ_CHECK_HALT(boot, kDeadLoop, kAssertion);
  if (boot.halted()) {
    return 0;
  }
  // The libraries that answer from what start-up found in the list.
  auto slot = boot.image().Symbol<decltype(&GetCpuAndRevisionSlot)>("GetCpuAndRevisionSlot");
  auto revision = boot.image().Symbol<decltype(&IsCpuAndRevision)>("IsCpuAndRevision");
  auto kti = boot.image().Symbol<decltype(&GetKtiHostData)>("GetKtiHostData");
  auto sockets = boot.image().Symbol<decltype(&CountPresentSockets)>("CountPresentSockets");
  auto chop = boot.image().Symbol<decltype(&GetSocketChop)>("GetSocketChop");
  auto hbm = boot.image().Symbol<decltype(&IsHbmPresent)>("IsHbmPresent");
  FUZZ_CHECK(slot && revision && kti && sockets && chop && hbm, "image symbols");
  fuzz::Reach::Count("started");
  const UINT8 type = in.ConsumeIntegralInRange<UINT8>(0, 13);
  const UINT16 rev = in.ConsumeIntegralInRange<UINT16>(0, 0x200);
  const UINT8 socket = in.ConsumeIntegralInRange<UINT8>(0, 8);
  boot.OnProcessor([&] {
    slot();
    revision(type, rev);
    for (INT32 block = 0; block < 3; block++) {
      kti(block);
    }
    sockets();
    chop(socket);
    hbm();
  });
  FUZZ_CHECK_HALT(boot, kDeadLoop, kAssertion);
  return 0;
}
