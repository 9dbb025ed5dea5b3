// `dmarsim run` and `dmarsim options`: the x2APIC/VT and power-limit options as a traced
// pass left them, the step that decided each and what it read, and the attributes the
// driver wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>

#include "sim/profile/Profile.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Report.h"

namespace {

namespace fs = std::filesystem;

std::string ProfilePath(const char* name) {
  return std::string(DMAR_SOURCE_DIR) + "/profiles/" + name;
}

// Each value with the step that wrote it in a traced pass and what that step read; a
// read that failed shows its status, never the store's value.
TEST(ProcessorReport, RunShowsWhichStepDecidedEachRuleOption) {
  struct Case {
    const char* profile; // a bundled profile, or
    const char* toml;    // a profile of its own
    std::vector<const char*> lines;
  } cases[] = {
      {"four-socket-server.toml",
       nullptr,
       {"  DMA-remap group        0  1     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\"\n"
        "  DMA-remap group        3  1     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\"\n"
        "  DMA-remap group        7  1     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\"\n"
        "  DMA-remap group        4  1     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\"\n",
        "  X2ApicEnabled      18250  1     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\"\n",
        // 128 threads per package on four sockets: the 256 test passed without reading
        // ProcVirtualization.
        "  Read by the pass       MSR 0x35 = 0x400080, PCD 0x2 = 0x0\n",
        "4 socket(s) present; processors 3 and 4 present",
        "  PackagePowerLimit    321  250   step 19 ClampPowerLimit\n",
        "  PackagePowerLimit2   325  300   step 19 ClampPowerLimit\n"
        "  PowerLimitFlag       100  1     step 19 ClampPowerLimit\n"
        "  PowerLimitConfig     101  3440  step 19 ClampPowerLimit\n",
        "  Read by the pass       MSR 0x614 = 0x12C0960, MSR 0x606 = 0xA0E03, PCD 0x3000E = "
        "0xA21\n",
        // The profile's later reads of SocketProcessorCoreConfig write the store; the
        // entry's inputs are still the values it read.
        "Deciding attributes: ProcVirtualization=\"Disabled\"",
        "written by the driver:\n    ProcX2Apic = \"Enabled\"\n"
        "    ProcVirtualization = \"Enabled\"\n"}},
      {"dma-disabled.toml",
       nullptr,
       {"  DMA-remap group        0  0     step 11 ApplyX2ApicAndVtSettings: "
        "ProcX2Apic=\"Disabled\" ProcVirtualization=\"Disabled\"\n",
        "  X2ApicEnabled      18250  0     step 3 ApplyAttributeMapTables: ProcX2Apic = "
        "\"Disabled\"\n",
        "processors 3 and 4 not both present",
        // A 35 W part on a model not in the clamp list: the pass leaves the HOB's limits.
        "  PackagePowerLimit    321  0     setup HOB\n"}},
      {nullptr,
       "extends = \"default\"\n[attributes.errors]\nProcX2Apic = \"Buffer Too Small\"\n",
       {"  DMA-remap group        7  0     setup HOB\n",
        "  X2ApicEnabled      18250  1     setup HOB\n",
        "  step 3 ApplyAttributeMapTables stopped at \"ProcX2Apic\" (Buffer Too Small)\n",
        "  step 11 ApplyX2ApicAndVtSettings: Success, a read failed: \"ProcX2Apic\" (Buffer Too "
        "Small)\n",
        "HalvoTxt=\"Off\" ProcX2Apic=(Buffer Too Small)\n"}},
      {nullptr,
       "extends = \"default\"\n[attributes.errors]\nProcVirtualization = \"Device Error\"\n"
       "[attributes.values]\nProcX2Apic = \"Disabled\"\n",
       {"  DmaProtectionEnabled  0   step 3 ApplyAttributeMapTables, after its rows: "
        "ProcVirtualization=(Device Error) BootMode=\"Uefi\"",
        "  DMA-remap group        0  1     setup HOB\n",
        "  step 11 ApplyX2ApicAndVtSettings: Success, a read failed: \"ProcVirtualization\" "
        "(Device Error)\n"}},
  };
  const fs::path dir = fs::temp_directory_path() / ("processor-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile != nullptr ? c.profile : c.toml);
    std::string path = dir / "own.toml";
    if (c.profile != nullptr) {
      path = ProfilePath(c.profile);
    } else {
      std::ofstream(path) << c.toml;
    }
    std::ostringstream out;
    dmarsim::RunCommand(path, (dir / "out").string(), out);
    const std::string text = out.str();
    for (const char* line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
  fs::remove_all(dir);
}

// The entry reads SocketIioConfig only; a read of SocketProcessorCoreConfig on the
// four-processor board writes both attributes, and `options` lists them.
TEST(ProcessorReport, OptionsListsTheAttributesTheDriverWrote) {
  dmarsim::OptionsRequest request;
  request.structure = "SocketProcessorCoreConfig";
  request.offset = 14;
  request.profilePath = ProfilePath("four-socket-server.toml");
  std::ostringstream out;
  EXPECT_EQ(dmarsim::OptionsCommand(request, out), 0);
  EXPECT_EQ(out.str(), "GetOptionData(SocketProcessorCoreConfig, 0xE, 1): Success\n"
                       "0000000e  01                                                |.|\n"
                       "0000000f\n"
                       "Attributes the driver wrote into the attribute store\n"
                       "  ProcX2Apic = \"Enabled\"\n"
                       "  ProcVirtualization = \"Enabled\"\n");

  request.profilePath.clear();
  std::ostringstream plain;
  EXPECT_EQ(dmarsim::OptionsCommand(request, plain), 0);
  EXPECT_EQ(plain.str().find("Attributes the driver wrote"), std::string::npos);
}

} // namespace
