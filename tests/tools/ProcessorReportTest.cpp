// `dmarsim run` and `dmarsim options`: the inputs the x2APIC/VT and power-limit rules read,
// what they left, and the attributes the driver wrote.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sim/profile/Profile.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Report.h"

namespace {

std::string ProfilePath(const char* name) {
  return std::string(DMAR_SOURCE_DIR) + "/profiles/" + name;
}

TEST(ProcessorReport, RunShowsTheRemapDecisionAndItsInputs) {
  struct Case {
    const char* profile;
    std::vector<const char*> lines;
  } cases[] = {
      {"four-socket-server.toml",
       {"  Inputs         ProcX2Apic=\"Disabled\" ProcVirtualization=\"Disabled\"\n",
        "T = 128 logical processors per package (MSR 0x35) x 4 socket(s) = 512 (256 or more)\n",
        "processors 3 and 4 present (expander port 9 = 0x0F)\n",
        "  Group 0,3,7,4  1 1 1 1   forced to 1: processors 3 and 4 present\n",
        "  X2ApicEnabled  1         forced to 1: processors 3 and 4 present\n",
        "  Model number   0x0A21 (PCD 0x3000E): in the clamp list\n",
        "= 300 W: over 250 W, limits set to 250 W and 300 W\n",
        // The profile's later reads of SocketProcessorCoreConfig write the store; the
        // entry's inputs are still the values it read.
        "Deciding attributes: ProcVirtualization=\"Disabled\"",
        "written by the driver:\n    ProcX2Apic = \"Enabled\"\n"
        "    ProcVirtualization = \"Enabled\"\n"}},
      {"dma-disabled.toml",
       {"processors 3 and 4 not both present (expander port 9 = 0xCF)\n",
        "  Group 0,3,7,4  0 0 0 0   from ProcVirtualization=\"Disabled\"\n",
        "  X2ApicEnabled  0         ProcX2Apic through the attribute-map table\n",
        // The simulator defines the model number as 0 unless a profile sets it.
        "  Model number   0x0000 (PCD 0x3000E): not in the clamp list, limits left alone\n"}},
      {"default.toml", {"  Group 0,3,7,4  1 1 1 1   1: ProcX2Apic is \"Enabled\"\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    sim::Boot boot(sim::LoadProfile(ProfilePath(c.profile)));
    boot.Run();
    std::ostringstream out;
    dmarsim::PrintReport(boot, out);
    const std::string text = out.str();
    for (const char* line : c.lines) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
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
