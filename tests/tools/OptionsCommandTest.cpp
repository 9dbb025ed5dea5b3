// `dmarsim options`: the bytes GetOptionData returns, and the host-side trace of the pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include "tools/dmarsim/Commands.h"
#include "tools/dmarsim/HexDump.h"
#include "tools/dmarsim/Options.h"
#include "tools/dmarsim/Report.h"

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
  EXPECT_EQ(Options(request),
            "GetOptionData(SocketIioConfig, 0x0, 9): Success\n"
            "00000000  01 00 01 01 01 01 01 01  01                       |.........|\n"
            "00000009\n");

  request.offset = 0x474A;
  request.size.reset();
  EXPECT_EQ(Options(request), "GetOptionData(SocketIioConfig, 0x474A, 1): Success\n"
                              "0000474a  01                                                |.|\n"
                              "0000474b\n");

  request.offset = 22246;
  request.size = 2;
  EXPECT_NE(Options(request, 2).find("Invalid Parameter"), std::string::npos);
}

// The whole of the largest structure: runs of equal lines squeezed into "*".
TEST(DmarsimOptions, WholeStructureSqueezesRepeatedLines) {
  dmarsim::OptionsRequest request;
  request.structure = "SocketIioConfig";
  const std::string text = Options(request);
  EXPECT_EQ(text.rfind("GetOptionData(SocketIioConfig, 0x0, 22247): Success\n00000000  ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n00000010  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  "
                      "|................|\n*\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n00004740  00 00 00 00 00 00 00 00  00 00 01 00 00 00 00 00  "
                      "|................|\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n000056e7\n")) << text.substr(text.size() - 200);
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 200);
}

// The view is byte for byte what hexdump -C prints for the same bytes.
TEST(HexView, MatchesHexdumpC) {
  FILE* probe = popen("command -v hexdump", "r");
  char buffer[256];
  const bool found = probe != nullptr && fgets(buffer, sizeof(buffer), probe) != nullptr;
  if (probe != nullptr) {
    pclose(probe);
  }
  if (!found) {
    GTEST_SKIP() << "hexdump (bsdextrautils) is not installed";
  }
  std::vector<std::uint8_t> mixed;
  for (int i = 0; i < 70; i++) {
    mixed.push_back(static_cast<std::uint8_t>(i * 37));
  }
  const std::vector<std::vector<std::uint8_t>> cases = {
      {0x41},
      std::vector<std::uint8_t>(16, 0x7F),
      std::vector<std::uint8_t>(64, 0),    // squeezed to the end
      std::vector<std::uint8_t>(40, 0x20), // squeezed, then a short line
      mixed,                               // printable and not, 0x7F and above
  };
  const auto path =
      std::filesystem::temp_directory_path() / ("hexview-" + std::to_string(getpid()) + ".bin");
  for (std::size_t c = 0; c < cases.size(); c++) {
    SCOPED_TRACE(c);
    std::vector<std::uint8_t> bytes = cases[c];
    if (c == 2) {
      bytes.insert(bytes.begin() + 32, 0x55); // a changed line between repeats
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::string expected;
    FILE* pipe = popen(("hexdump -C " + path.string()).c_str(), "r");
    while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
      expected += buffer;
    }
    if (pipe != nullptr) {
      pclose(pipe);
    }
    std::ostringstream ours;
    dmarsim::HexDump(bytes, 0, ours);
    EXPECT_EQ(ours.str(), expected);
  }
  std::filesystem::remove(path);
}

TEST(DmarsimOptions, TraceNamesTheStepThatChangedEachByte) {
  dmarsim::OptionsRequest request;
  request.structure = "Setup";
  request.offset = 0xA0;
  request.size = 16;
  request.trace = true;
  const std::string text = Options(request);
  // "LmceEn" "Enabled" is a table row; 0xAF is a fixed value.
  const auto step1 = text.find(test::Step("ApplyFixedValueTables") + ": Success\n");
  const auto step3 =
      text.find(test::Step("ApplyAttributeMapTables") + ": Success\n    0x00A0        00 -> 01\n");
  ASSERT_NE(step1, std::string::npos) << text;
  ASSERT_NE(step3, std::string::npos) << text;
  EXPECT_NE(text.find("0x00AE-0x00AF  00 -> 01 (2 bytes)"), std::string::npos) << text;
  EXPECT_NE(text.find("GetOptionData(Setup, 0xA0, 16): Success\n000000a0  01"), std::string::npos);
}

// A byte a step writes with the value it already holds still counts as written by it.
TEST(DmarsimOptions, TraceShowsBytesRewrittenWithTheirValue) {
  dmarsim::OptionsRequest request;
  request.structure = "SocketIioConfig";
  request.offset = 2;
  request.trace = true;
  const std::string text = Options(request);
  EXPECT_NE(
      text.find(test::Step("ApplyAttributeMapTables") + ": Success\n    0x0002        01 -> 01\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(test::Step("ApplyFixedValueTables") + ": Success\n    nothing written\n"),
            std::string::npos);
}

// Each read rewrites the cache in place, so a byte's old value is what earlier passes left;
// where the setup HOB gave another, the trace shows the HOB's beside it.
TEST(DmarsimOptions, TraceShowsTheSetupHobWhereItDiffersFromTheOldValue) {
  const std::filesystem::path profile =
      std::filesystem::temp_directory_path() / ("trace-hob-" + std::to_string(getpid()) + ".toml");
  std::ofstream(profile) << "extends = \"default\"\n[setup.SocketIioConfig]\n"
                            "bytes = { 0 = 1, 4 = 0 }\n[attributes.values]\n"
                            "ProcX2Apic = \"Disabled\"\nProcVirtualization = \"Disabled\"\n";
  dmarsim::OptionsRequest request;
  request.profilePath = profile.string();
  request.structure = "SocketIioConfig";
  request.offset = 0;
  request.size = 5;
  request.trace = true;
  const std::string text = Options(request);
  std::filesystem::remove(profile);
  EXPECT_NE(text.find(test::Step("ApplyX2ApicAndVtSettings") +
                      ": Success\n    0x0000        00 -> 00  (setup HOB 01)\n"
                      "    0x0003        00 -> 00  (setup HOB 01)\n"
                      "    0x0004        00 -> 00\n"),
            std::string::npos)
      << text;
}

// Only the attribute-map step stops at a failed read; a rule goes on after its own and is
// said to have had one, with the attribute and the status, whatever it returned.
TEST(DmarsimOptions, TraceTellsAStopFromAFailedRead) {
  const struct {
    const char* errors;
    const char* structure;
    const char* step;
    const char* line; // after the step's name
  } cases[] = {
      {"QuorMemHealthCheckOption01 = \"Device Error\"", "SocketMemoryConfig",
       "ApplyMHCMemTestSettings",
       ": Device Error (a read failed: \"QuorMemHealthCheckOption01\" (Device Error))\n"},
      {"ProcX2Apic = \"Buffer Too Small\"", "SocketIioConfig", "ApplyAttributeMapTables",
       ": Buffer Too Small (stopped at \"ProcX2Apic\")\n"},
      {"ProcX2Apic = \"Buffer Too Small\"", "SocketIioConfig", "ApplyX2ApicAndVtSettings",
       ": Success (a read failed: \"ProcX2Apic\" (Buffer Too Small))\n"},
  };
  std::ifstream in(std::filesystem::path(DMAR_SOURCE_DIR) / "profiles/default.toml");
  std::string toml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string count = "QuorMemHealthCheckCount = [0]";
  toml.replace(toml.find(count), count.size(), "QuorMemHealthCheckCount = [2]");
  const auto path = std::filesystem::temp_directory_path() /
                    ("failed-read-" + std::to_string(getpid()) + ".toml");
  for (const auto& c : cases) {
    std::ofstream(path) << toml << "\n[attributes.errors]\n" << c.errors << "\n";
    dmarsim::OptionsRequest request;
    request.profilePath = path.string();
    request.structure = c.structure;
    request.offset = 0;
    request.trace = true;
    const std::string text = Options(request);
    EXPECT_NE(text.find(test::Step(c.step) + c.line), std::string::npos) << c.errors << "\n"
                                                                         << text;
  }
  std::filesystem::remove(path);
}

// The profile's consumers read before `options` does: a Setup read that saw "CorrEccSmi"
// "Disabled" has written "CorErrLogging", and the next read of any structure sees that.
TEST(DmarsimOptions, ReadsAfterTheProfilesOptionReads) {
  const auto path =
      std::filesystem::temp_directory_path() / ("reads-" + std::to_string(getpid()) + ".toml");
  std::ofstream(path) << "extends = \"default\"\n[boot]\noption_reads = [\"Setup\"]\n"
                         "[attributes.values]\nCorrEccSmi = \"Disabled\"\n";
  dmarsim::OptionsRequest request;
  request.profilePath = path.string();
  request.structure = "SocketIioConfig";
  request.offset = 0;
  const std::string text = Options(request);
  std::filesystem::remove(path);
  EXPECT_NE(text.find("Attributes the driver wrote into the attribute store\n"
                      "  CorErrLogging = \"Disabled\"\n"),
            std::string::npos)
      << text;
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
std::string AttributeReport(const sim::Profile& profile) {
  sim::Boot boot(profile);
  boot.Run();
  std::ostringstream out;
  dmarsim::PrintReport(boot, out);
  return out.str();
}

TEST(DmarsimRunAttributes, ShowsTheDecidingAttributesAndTheStore) {
  sim::Profile profile = dmarsim::DefaultProfile();
  profile.attributes.values[u"BootMode"] = test::StoredString("Bios");
  const std::string text = AttributeReport(profile);
  // The follow-up settings of the attribute-map step wrote the 0 before they read the
  // attributes, the policy PCD (turned 0 by the entry's passes) their only read before it.
  const std::string rows = test::Step("ApplyAttributeMapTables");
  EXPECT_NE(text.find("  DmaProtectionEnabled  0   " + rows + ", after its rows: PCD 0x2=0x0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  X2ApicEnabled         1   " + rows + ": ProcX2Apic = \"Enabled\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("  IioOption5            1   setup HOB\n"), std::string::npos); // no step

  EXPECT_NE(text.find("  Deciding attributes: ProcX2Apic=\"Enabled\"\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("DMA-protection policy PCD now 0x00"), std::string::npos) << text;
  EXPECT_NE(text.find("written by the driver: none"), std::string::npos) << text;
}

// An attribute-map step that stops at a missing attribute writes neither the rows after it
// nor its follow-up settings: the bytes keep the setup HOB's values, and the report and the
// trace name the attribute.
TEST(DmarsimRunAttributes, StoppedStepNamesTheMissingAttribute) {
  std::ifstream in(std::filesystem::path(DMAR_SOURCE_DIR) / "profiles/default.toml");
  std::string toml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  toml.erase(toml.find("SnoopHldOff = "),
             toml.find('\n', toml.find("SnoopHldOff = ")) - toml.find("SnoopHldOff = ") + 1);
  const std::string enabled = "ProcVirtualization = \"Enabled\"";
  toml.replace(toml.find(enabled), enabled.size(), "ProcVirtualization = \"Disabled\"");
  const std::string text = AttributeReport(test::Profile(toml));
  EXPECT_NE(text.find("  DmaProtectionEnabled  1   setup HOB\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  DmaProtectionPolicy   1   setup HOB\n"), std::string::npos) << text;
  // The row before the missing attribute was applied; the stop may have kept the step from
  // writing the byte again.
  const std::string rows = test::Step("ApplyAttributeMapTables");
  EXPECT_NE(text.find("  X2ApicEnabled         1   " + rows +
                      ": ProcX2Apic = \"Enabled\"; then stopped at the missing attribute "
                      "\"SnoopHldOff\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  " + rows +
                      ": Not Found (stopped at the missing attribute "
                      "\"SnoopHldOff\")\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Deciding attributes: ProcX2Apic=\"Enabled\" SnoopHldOff=(Not Found)\n"),
            std::string::npos);

  const auto path =
      std::filesystem::temp_directory_path() / ("stopped-" + std::to_string(getpid()) + ".toml");
  std::ofstream(path) << toml;
  dmarsim::OptionsRequest request;
  request.profilePath = path.string();
  request.structure = "SocketIioConfig";
  request.offset = 2;
  request.trace = true;
  const std::string trace = Options(request);
  std::filesystem::remove(path);
  EXPECT_NE(trace.find(rows + ": Not Found (stopped at the missing attribute \"SnoopHldOff\")\n"
                              "    nothing written\n"),
            std::string::npos)
      << trace;
}

} // namespace
