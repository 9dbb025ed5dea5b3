// The Kit's memory routines in the host image against the C library's, on the same
// buffers: a page copied, filled and compared.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Library/BaseMemoryLib.h"
#include "Pairs.h"
#include "sim/Image.h"

namespace {

// Called through pointers the compiler cannot see through, so nothing is inlined away.
void* (*volatile gLibcMemcpy)(void*, const void*, std::size_t) = std::memcpy;
void* (*volatile gLibcMemset)(void*, int, std::size_t) = std::memset;
int (*volatile gLibcMemcmp)(const void*, const void*, std::size_t) = std::memcmp;

// The image and the routines looked up in it. Members are initialised in the order they are
// declared, so image has to stay first: each initialiser below it calls image.Symbol.
struct Kit {
  sim::Image image;
  decltype(&CopyMem) copyMem = image.Symbol<decltype(&CopyMem)>("CopyMem");
  decltype(&SetMem) setMem = image.Symbol<decltype(&SetMem)>("SetMem");
  decltype(&CompareMem) compareMem = image.Symbol<decltype(&CompareMem)>("CompareMem");
  using MemCopy = void* (*)(void*, const void*, std::size_t);
  MemCopy memcpy = image.Symbol<MemCopy>("memcpy");
};

// Loads the image on the first call and hands out the same Kit after that; it is never deleted, so
// the pointers stay usable until the process ends.
Kit& Routines() {
  static Kit& kit = *new Kit;
  return kit;
}

constexpr std::size_t kPage = 4096;
// The 64 spare bytes are for the misaligned runs: a page read from gSource + 3 ends at index 4098,
// past the 4096 but inside the 4160 there are.
alignas(64) unsigned char gSource[kPage + 64];
alignas(64) unsigned char gTarget[kPage + 64];

void KitCopyMem(benchmark::State& state) {
  // Fetched before the loop, so that loading the image is not timed.
  auto copy = Routines().copyMem;
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    copy(gTarget, gSource, length);
    benchmark::ClobberMemory();
  }
  // Every round copies length bytes, so 1,000 rounds report 4,096,000 bytes, from which the
  // library derives a rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
// The argument is what state.range(0) returns, and the library appends it to the name: kFigures
// has to say KitCopyMem/4096.
BENCHMARK(KitCopyMem)->Arg(kPage);

void KitMemcpy(benchmark::State& state) {
  auto copy = Routines().memcpy;
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    copy(gTarget, gSource, length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(KitMemcpy)->Arg(kPage);

// Source and destination one byte off a word: the head, tail and unaligned-read paths.
void KitCopyMemMisaligned(benchmark::State& state) {
  auto copy = Routines().copyMem;
  for (auto _ : state) {
    copy(gTarget + 1, gSource + 3, kPage);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(KitCopyMemMisaligned);

void LibcMemcpy(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    gLibcMemcpy(gTarget, gSource, length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(LibcMemcpy)->Arg(kPage);

void LibcMemcpyMisaligned(benchmark::State& state) {
  for (auto _ : state) {
    gLibcMemcpy(gTarget + 1, gSource + 3, kPage);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(LibcMemcpyMisaligned);

void KitSetMem(benchmark::State& state) {
  // SetMem takes the length before the value, the reverse of memset's order.
  auto set = Routines().setMem;
  for (auto _ : state) {
    set(gTarget, kPage, 0xA5);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(KitSetMem);

void LibcMemset(benchmark::State& state) {
  for (auto _ : state) {
    gLibcMemset(gTarget, 0xA5, kPage);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(LibcMemset);

void KitCompareMem(benchmark::State& state) {
  auto compare = Routines().compareMem;
  // Equal pages make the comparison go through all 4096 bytes. After a fill benchmark gTarget
  // holds 0xA5 and gSource zeros, and the first byte would already differ.
  std::memcpy(gTarget, gSource, kPage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare(gTarget, gSource, kPage));
  }
}
BENCHMARK(KitCompareMem);

void LibcMemcmp(benchmark::State& state) {
  std::memcpy(gTarget, gSource, kPage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gLibcMemcmp(gTarget, gSource, kPage));
  }
}
BENCHMARK(LibcMemcmp);

const bool kFigures[] = {
    bench::Figure({"CopyMem, 4096 bytes", "libc memcpy", "KitCopyMem/4096", "LibcMemcpy/4096", 2}),
    bench::Figure(
        {"the image's memcpy, 4096 bytes", "libc memcpy", "KitMemcpy/4096", "LibcMemcpy/4096", 2}),
    bench::Figure({"CopyMem, 4096 bytes misaligned", "libc memcpy", "KitCopyMemMisaligned",
                   "LibcMemcpyMisaligned", 0}),
    bench::Figure({"SetMem, 4096 bytes", "libc memset", "KitSetMem", "LibcMemset", 0}),
    bench::Figure(
        {"CompareMem, 4096 equal bytes", "libc memcmp", "KitCompareMem", "LibcMemcmp", 0}),
};

} // namespace
