// `dmarsim options`: the bytes GetOptionData returns, and the host-side trace of the pass.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Options.h"

namespace {

std::string Options(const dmarsim::OptionsRequest& request, int expectedCode = 0) {
  std::ostringstream out;
  EXPECT_EQ(dmarsim::OptionsCommand(request, out), expectedCode);
  return out.str();
}

TEST(DmarsimOptions, PrintsTheBytesWithOffsets) {
  dmarsim::OptionsRequest request;
  request.structure = "SocketIioConfig";
  request.offset = 0;
  request.size = 9;
  // Bytes 0, 3, 4 and 7 are the DMA-remapping group, which "ProcX2Apic" "Enabled" sets.
  EXPECT_EQ(Options(request), "GetOptionData(SocketIioConfig, 0x0, 9): Success\n"
                              "00000: 01 00 01 01 01 01 01 01 01\n");

  request.offset = 0x474A;
  request.size.reset();
  EXPECT_EQ(Options(request), "GetOptionData(SocketIioConfig, 0x474A, 1): Success\n"
                              "0474A: 01\n");

  request.offset = 22246;
  request.size = 2;
  EXPECT_NE(Options(request, 2).find("Invalid Parameter"), std::string::npos);
}

TEST(DmarsimOptions, WholeStructureDumpsEveryLine) {
  dmarsim::OptionsRequest request;
  request.structure = "MemBootHealthConfig";
  EXPECT_EQ(Options(request), "GetOptionData(MemBootHealthConfig, 0x0, 20): Success\n"
                              "00000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                              "00010: 00 00 00 00\n");
}

TEST(DmarsimOptions, TraceNamesTheStepThatChangedEachByte) {
  dmarsim::OptionsRequest request;
  request.structure = "Setup";
  request.offset = 0xA0;
  request.size = 16;
  request.trace = true;
  const std::string text = Options(request);
  // "LmceEn" "Enabled" is a table row (step 3); 0xAF is a fixed value (step 1).
  const auto step1 = text.find("step 1 ApplyFixedValueTables: Success\n");
  const auto step3 =
      text.find("step 3 ApplyAttributeMapTables: Success\n    0x00A0        00 -> 01\n");
  ASSERT_NE(step1, std::string::npos) << text;
  ASSERT_NE(step3, std::string::npos) << text;
  EXPECT_NE(text.find("0x00AE-0x00AF  00 -> 01 (2 bytes)"), std::string::npos) << text;
  EXPECT_NE(text.find("GetOptionData(Setup, 0xA0, 16): Success\n000A0: 01"), std::string::npos);
}

TEST(DmarsimOptions, UnknownStructureIsAnError) {
  dmarsim::OptionsRequest request;
  request.structure = "Nope";
  std::ostringstream out;
  EXPECT_THROW(dmarsim::OptionsCommand(request, out), std::runtime_error);
}

} // namespace

namespace {

// `dmarsim run`: the DMA options, what decided them, and the attribute store.
TEST(DmarsimRunAttributes, ShowsTheDecidingAttributesAndTheStore) {
  sim::Profile profile = dmarsim::DefaultProfile();
  profile.attributes.values[u"BootMode"] = {'B', 0, 'i', 0, 'o', 0, 's', 0, 0, 0};
  sim::Boot boot(profile);
  boot.Run();
  std::ostringstream out;
  dmarsim::PrintAttributeReport(boot, out);
  const std::string text = out.str();
  EXPECT_NE(text.find("  DmaProtectionEnabled  0   ProcVirtualization, BootMode, "
                      "KernelDmaProtection\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("BootMode=\"Bios\""), std::string::npos) << text;
  EXPECT_NE(text.find("DMA-protection policy PCD now 0x00"), std::string::npos) << text;
  EXPECT_NE(text.find("written by the driver: none"), std::string::npos) << text;
}

} // namespace
