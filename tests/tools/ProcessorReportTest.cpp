// `dmarsim run` and `dmarsim options`: the x2APIC/VT and power-limit options as a traced
// pass left them, the step that decided each and what it read, and the attributes the
// driver wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sim/profile/Profile.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Report.h"

namespace {

namespace fs = std::filesystem;

std::string ProfilePath(const char* name) {
  return std::string(DMAR_SOURCE_DIR) + "/profiles/" + name;
}

// Each value with the step that wrote it in a traced pass and the reads that decided it:
// those the step made before its last write of the byte (for a table row, the row's own),
// never one made after; a read that failed shows its status, never the store's value.
TEST(ProcessorReport, RunShowsWhichStepDecidedEachOption) {
  const std::string rows = test::Step("ApplyAttributeMapTables");
  const std::string x2apic = test::Step("ApplyX2ApicAndVtSettings");
  const std::string clamp = test::Step("ClampPowerLimit");
  struct Case {
    const char* profile; // a bundled profile, or
    const char* toml;    // a profile of its own
    std::vector<std::string> lines;
  } cases[] = {
      {"default.toml",
       nullptr,
       {"  DmaRemapEnabled       1   " + x2apic + ": ProcX2Apic=\"Enabled\"\n",
        // The follow-up settings read the policy PCD, write 0 to both bytes and test the three
        // attributes before they write 1; "HalvoTxt" comes before byte 8 only, "NicAcpi" and
        // "AcpiFpdt" after both.
        "  DmaProtectionEnabled  1   " + rows +
            ", after its rows: PCD 0x2=0x3 ProcVirtualization=\"Enabled\" BootMode=\"Uefi\" "
            "KernelDmaProtection=\"Enabled\"\n",
        "  DmaProtectionPolicy   1   " + rows +
            ", after its rows: PCD 0x2=0x3 ProcVirtualization=\"Enabled\" BootMode=\"Uefi\" "
            "KernelDmaProtection=\"Enabled\" HalvoTxt=\"Off\"\n",
        "  X2ApicEnabled         1   " + rows + ": ProcX2Apic = \"Enabled\"\n",
        "  Deciding attributes: ProcX2Apic=\"Enabled\" ProcVirtualization=\"Enabled\" "
        "BootMode=\"Uefi\" KernelDmaProtection=\"Enabled\" HalvoTxt=\"Off\"\n",
        "  DMA-remap group        0  1     " + x2apic + ": ProcX2Apic=\"Enabled\"\n"}},
      {"four-socket-server.toml",
       nullptr,
       {"  DMA-remap group        0  1     " + x2apic +
            ": ProcX2Apic=\"Disabled\"\n"
            "  DMA-remap group        3  1     " +
            x2apic +
            ": ProcX2Apic=\"Disabled\"\n"
            "  DMA-remap group        7  1     " +
            x2apic +
            ": ProcX2Apic=\"Disabled\"\n"
            "  DMA-remap group        4  1     " +
            x2apic + ": ProcX2Apic=\"Disabled\"\n",
        "  X2ApicEnabled      18250  1     " + x2apic + ": ProcX2Apic=\"Disabled\"\n",
        // 128 threads per package on four sockets: the 256 test passed without reading
        // ProcVirtualization.
        "  Read by the pass       MSR 0x35 = 0x400080, PCD 0x2 = 0x0\n",
        "4 socket(s) present; processors 3 and 4 present",
        // The platform model decides the clamp.
        "  PackagePowerLimit    321  250   " + clamp + ": PCD 0x3000E=0xA21\n",
        "  PackagePowerLimit2   325  300   " + clamp +
            ": PCD 0x3000E=0xA21\n"
            "  PowerLimitFlag       100  1     " +
            clamp +
            ": PCD 0x3000E=0xA21\n"
            "  PowerLimitConfig     101  3440  " +
            clamp + ": PCD 0x3000E=0xA21\n",
        "  Read by the pass       MSR 0x614 = 0x12C0960, MSR 0x606 = 0xA0E03, PCD 0x3000E = "
        "0xA21\n",
        // The profile's later reads of SocketProcessorCoreConfig write the store; the
        // deciding value is still the one the pass read.
        "  Deciding attributes: ProcX2Apic=\"Disabled\"\n",
        "written by the driver:\n    ProcX2Apic = \"Enabled\"\n"
        "    ProcVirtualization = \"Enabled\"\n"}},
      {"dma-disabled.toml",
       nullptr,
       {"  DMA-remap group        0  0     " + x2apic +
            ": ProcX2Apic=\"Disabled\" ProcVirtualization=\"Disabled\"\n",
        "  X2ApicEnabled      18250  0     " + rows + ": ProcX2Apic = \"Disabled\"\n",
        // Both bytes keep the 0 written before "ProcVirtualization" was read.
        "  DmaProtectionEnabled  0   " + rows + ", after its rows: PCD 0x2=0x0\n",
        "  DmaProtectionPolicy   0   " + rows + ", after its rows: PCD 0x2=0x0\n",
        "  Deciding attributes: ProcX2Apic=\"Disabled\" ProcVirtualization=\"Disabled\"\n",
        "processors 3 and 4 not both present",
        // A 35 W part on a model not in the clamp list: the pass leaves the HOB's limits.
        "  PackagePowerLimit    321  0     setup HOB\n"}},
      {nullptr,
       "extends = \"default\"\n[attributes.errors]\nProcX2Apic = \"Buffer Too Small\"\n",
       {"  DMA-remap group        7  0     setup HOB\n",
        "  X2ApicEnabled      18250  1     setup HOB\n",
        "  " + rows + ": Buffer Too Small (stopped at \"ProcX2Apic\")\n",
        "  " + x2apic + ": Success (a read failed: \"ProcX2Apic\" (Buffer Too Small))\n",
        "  Deciding attributes: ProcX2Apic=(Buffer Too Small)\n"}},
      {nullptr,
       "extends = \"default\"\n[attributes.errors]\nProcVirtualization = \"Device Error\"\n"
       "[attributes.values]\nProcX2Apic = \"Disabled\"\n",
       {"  DmaProtectionEnabled  0   " + rows + ", after its rows: PCD 0x2=0x0\n",
        "  DMA-remap group        0  1     setup HOB\n",
        "  " + rows + ": Success (a read failed: \"ProcVirtualization\" (Device Error))\n",
        "  " + x2apic + ": Success (a read failed: \"ProcVirtualization\" (Device Error))\n"}},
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
    for (const std::string& line : c.lines) {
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
