// The Kit's host backend, called as driver code calls it: each routine reaches the
// machine with its own width, and an image no machine was handed reads an empty bus.
#include <gtest/gtest.h>

#include <vector>

#include "Library/BaseLib.h"
#include "Library/IoLib.h"
#include "TestSupport.h"
#include "sim/Image.h"

namespace {

// Looks a routine up in the loaded image by its own name. The pointer type comes from the library
// header's declaration, so arguments are checked against the real prototype, and decltype does not
// evaluate the name, so the test itself makes no direct reference to the function.
#define ROUTINE(image, name) (image).Symbol<decltype(&name)>(#name)

TEST(HostBackend, EachRoutineAccessesItsOwnWidth) {
  auto boot = test::Started(test::kAllDmaOptionsOn);
  const sim::Image& image = boot->image();
  sim::Machine& machine = boot->machine();
  machine.ClearTrace();
  auto current = boot->MakeCurrent(); // the routines run on this stack
  constexpr UINTN kNoDevice = 0x600;
  constexpr UINTN kEcam = 0x80000000;
  EXPECT_EQ(ROUTINE(image, IoRead8)(kNoDevice), 0xFFu);
  EXPECT_EQ(ROUTINE(image, IoRead16)(kNoDevice), 0xFFFFu);
  EXPECT_EQ(ROUTINE(image, IoRead32)(kNoDevice), 0xFFFFFFFFu);
  EXPECT_EQ(ROUTINE(image, IoWrite8)(kNoDevice, 0x12), 0x12u);
  EXPECT_EQ(ROUTINE(image, IoWrite16)(kNoDevice, 0x1234), 0x1234u);
  EXPECT_EQ(ROUTINE(image, IoWrite32)(kNoDevice, 0x12345678), 0x12345678u);
  EXPECT_EQ(ROUTINE(image, MmioWrite8)(kEcam, 0x86), 0x86u);
  EXPECT_EQ(ROUTINE(image, MmioRead8)(kEcam), 0x86u);
  EXPECT_EQ(ROUTINE(image, MmioRead16)(kEcam + 2), 0xFFFFu);
  EXPECT_EQ(ROUTINE(image, MmioRead32)(kEcam + 4), 0xFFFFFFFFu);
  EXPECT_EQ(ROUTINE(image, MmioRead64)(kEcam + 8), ~0ULL);
  EXPECT_EQ(ROUTINE(image, AsmWriteMsr64)(0x1A0, 0x4000850089ULL), 0x4000850089ULL);
  EXPECT_EQ(ROUTINE(image, AsmReadMsr64)(0x1A0), 0x4000850089ULL);
  using Kind = sim::Access::Kind;
  struct Expected {
    Kind kind;
    std::uint64_t address;
    std::uint8_t width;
    std::uint64_t value;
  };
  const Expected expected[] = {
      {Kind::IoRead, kNoDevice, 1, 0xFF},         {Kind::IoRead, kNoDevice, 2, 0xFFFF},
      {Kind::IoRead, kNoDevice, 4, 0xFFFFFFFF},   {Kind::IoWrite, kNoDevice, 1, 0x12},
      {Kind::IoWrite, kNoDevice, 2, 0x1234},      {Kind::IoWrite, kNoDevice, 4, 0x12345678},
      {Kind::MmioWrite, kEcam, 1, 0x86},          {Kind::MmioRead, kEcam, 1, 0x86},
      {Kind::MmioRead, kEcam + 2, 2, 0xFFFF},     {Kind::MmioRead, kEcam + 4, 4, 0xFFFFFFFF},
      {Kind::MmioRead, kEcam + 8, 8, ~0ULL},      {Kind::MsrWrite, 0x1A0, 8, 0x4000850089ULL},
      {Kind::MsrRead, 0x1A0, 8, 0x4000850089ULL},
  };
  const std::vector<sim::Access>& trace = machine.Trace();
  ASSERT_EQ(trace.size(), std::size(expected));
  for (std::size_t i = 0; i < trace.size(); i++) {
    SCOPED_TRACE(sim::Describe(trace[i]));
    EXPECT_EQ(trace[i].kind, expected[i].kind);
    EXPECT_EQ(trace[i].address, expected[i].address);
    EXPECT_EQ(trace[i].width, expected[i].width);
    EXPECT_EQ(trace[i].value, expected[i].value);
  }
}

TEST(HostBackend, WithoutAMachineTheBusIsEmpty) {
  const sim::Image image; // loaded, never handed a bridge
  EXPECT_EQ(ROUTINE(image, IoRead8)(0x71), 0xFFu);
  EXPECT_EQ(ROUTINE(image, IoRead16)(0x71), 0xFFFFu);
  EXPECT_EQ(ROUTINE(image, IoRead32)(0x71), 0xFFFFFFFFu);
  EXPECT_EQ(ROUTINE(image, IoWrite8)(0x70, 0x7A), 0x7Au);
  EXPECT_EQ(ROUTINE(image, IoWrite16)(0x70, 0x7A7B), 0x7A7Bu);
  EXPECT_EQ(ROUTINE(image, IoWrite32)(0x70, 0x7A7B7C7D), 0x7A7B7C7Du);
  EXPECT_EQ(ROUTINE(image, MmioRead8)(0x80000000), 0xFFu);
  EXPECT_EQ(ROUTINE(image, MmioRead16)(0x80000000), 0xFFFFu);
  EXPECT_EQ(ROUTINE(image, MmioRead32)(0x80000000), 0xFFFFFFFFu);
  EXPECT_EQ(ROUTINE(image, MmioRead64)(0x80000000), ~0ULL);
  EXPECT_EQ(ROUTINE(image, MmioWrite32)(0x80000000, 0x55AA), 0x55AAu);
  // An MSR read without a machine gives 0, unlike the port and memory reads, which give all ones.
  EXPECT_EQ(ROUTINE(image, AsmReadMsr64)(0x10), 0u);
  EXPECT_EQ(ROUTINE(image, AsmWriteMsr64)(0x10, 0x99), 0x99u);
  // Filled with nonzero values so that the zeros checked below prove AsmCpuid wrote all four
  // outputs.
  UINT32 registers[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  // The return value is the leaf that was asked for, here 7.
  EXPECT_EQ(ROUTINE(image, AsmCpuid)(7, &registers[0], &registers[1], &registers[2], &registers[3]),
            7u);
  for (UINT32 value : registers) {
    EXPECT_EQ(value, 0u);
  }
  // Registers the caller does not want are left out.
  ROUTINE(image, AsmCpuid)(1, nullptr, nullptr, nullptr, nullptr);
  // Nothing to compare: the check is that the call returns and the test goes on.
  ROUTINE(image, KitBreakpoint)();
}

} // namespace
