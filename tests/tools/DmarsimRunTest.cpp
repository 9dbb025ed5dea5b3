// dmarsim run on the bundled profiles, checked with independent tools where there are.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "sim/Sanitizer.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;

// The root is a path fixed by the build's DMAR_SOURCE_DIR macro, so the tests find profiles,
// reference tables and pages whatever directory they are started from.
fs::path Repo() {
  return DMAR_SOURCE_DIR;
}

// Collects what the command prints until its pipe closes. The appended redirection binds to the
// last simple command only: in "cd X && iasl ..." it covers iasl, not cd. The status is pclose's
// raw wait status, not an exit code, so compare it only with 0; it is -1 when the pipe could not
// be opened.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  int code = pipe != nullptr ? pclose(pipe) : -1;
  if (status != nullptr) {
    *status = code;
  }
  return output;
}

// The shell's "command -v" prints where it found the tool and prints nothing otherwise, so the
// output alone decides and no status is needed.
bool OnPath(const char* tool) {
  return Shell(std::string("command -v ") + tool).size() > 0;
}

// Keep this a local variable and do not copy it: the destructor deletes the whole tree, also when
// a failed ASSERT leaves the test early. The process id separates tests running in parallel, since
// an unseeded rand() gives the same sequence in each process.
struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("dmarsim-test-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty vector rather than an error, so callers notice it
// through the size or content they compare.
std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DmarsimRun, DefaultProfileDisassemblesWithIasl) {
  if (!OnPath("iasl")) {
    GTEST_SKIP() << "iasl (acpica-tools) is not installed";
  }
  TempDir dir;
  std::ostringstream report;
  ASSERT_EQ(dmarsim::RunCommand("", dir.path.string(), report), 0) << report.str();
  ASSERT_TRUE(fs::exists(dir.path / "DMAR.dat"));
  EXPECT_FALSE(fs::exists(dir.path / "eventlog.bin")); // all options on: nothing measured
  int status = 0;
  // Running inside the scratch directory keeps the disassembly, DMAR.dsl, next to its input, where
  // it is read below and removed with the directory.
  Shell("cd " + dir.path.string() + " && iasl -d DMAR.dat", &status);
  ASSERT_EQ(status, 0);
  std::ifstream dsl(dir.path / "DMAR.dsl");
  std::string text((std::istreambuf_iterator<char>(dsl)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[DMAR]"), std::string::npos);
  // The OEM ID field of an ACPI header is six bytes wide, so the four letters are followed by two
  // padding spaces.
  EXPECT_NE(text.find("Oem ID : \"QUOR  \""), std::string::npos);
  // The tool prints hexadecimal, and the field holds the width minus one: 0x2D is 45, for 46
  // address bits.
  EXPECT_NE(text.find("Host Address Width : 2D"), std::string::npos);
  // The table compiler checks the checksum the installer completed.
  EXPECT_EQ(text.find("Incorrect checksum"), std::string::npos);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
    }
    return n;
  };
  EXPECT_EQ(count("Subtable Type : 0000 [Hardware Unit Definition]"), 8u);
  EXPECT_EQ(count("Subtable Type : 0001 [Reserved Memory Region]"), 1u);
  EXPECT_EQ(count("Subtable Type : 0002 [Root Port ATS Capability]"), 2u);
  EXPECT_EQ(count("Subtable Type : 0003 [Remapping Hardware Static Affinity]"), 8u);
}

TEST(DmarsimRun, DmaDisabledLogReplaysToTheSimulatorsPcr7) {
  if (!OnPath("tpm2_eventlog")) {
    GTEST_SKIP() << "tpm2_eventlog (tpm2-tools) is not installed";
  }
  TempDir dir;
  std::ostringstream report;
  auto profile = (Repo() / "profiles/dma-disabled.toml").string();
  ASSERT_EQ(dmarsim::RunCommand(profile, dir.path.string(), report), 0) << report.str();
  ASSERT_TRUE(fs::exists(dir.path / "eventlog.bin"));

  // The log comes from RunCommand's boot and the register from this second boot of the same
  // profile, so the comparison also requires both boots to measure the same events.
  sim::Boot boot(sim::LoadProfile(profile));
  boot.Run();
  auto pcr = boot.tpm2()->PcrSha256(7);
  std::string expected = "0x";
  for (auto byte : pcr) {
    // Two digits per byte keep leading zeros, as in 0x0a giving "0a"; the comparison below is one
    // of plain strings.
    expected += sim::Sprintf("%02x", byte);
  }
  std::string yaml = Shell("tpm2_eventlog " + (dir.path / "eventlog.bin").string());
  std::smatch match;
  // Events carry sha256 digests too, so the search first moves to the "pcrs:" summary and then to
  // its sha256 bank. The cut also drops any bank listed earlier, whose register 7 would otherwise
  // match first.
  std::string sha256 = yaml.substr(yaml.find("sha256:", yaml.find("pcrs:")));
  // Only blanks may stand between the line break and the 7, so register 17 cannot match.
  ASSERT_TRUE(std::regex_search(sha256, match, std::regex(R"(\n\s*7\s*:\s*(0x[0-9a-fA-F]+))")))
      << yaml;
  EXPECT_EQ(match[1].str(), expected);
  EXPECT_NE(yaml.find("DMA Protection Disabled"), std::string::npos);
}

// --hexdump: the dump in the report reads back as the bytes of DMAR.dat.
TEST(DmarsimRun, HexdumpIsThePublishedTable) {
  TempDir dir;
  dmarsim::RunRequest request;
  request.hexdump = true;
  std::ostringstream report;
  ASSERT_EQ(dmarsim::RunCommand("", dir.path.string(), report, request), 0);
  const std::string text = report.str();
  const std::size_t start = text.find("DMAR table bytes\n");
  ASSERT_NE(start, std::string::npos) << text;
  // 17 is the length of the heading with its line break, so the stream starts at the first row of
  // the dump.
  std::istringstream dump(text.substr(start + 17));
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> last;
  bool squeezed = false;
  for (std::string line; std::getline(dump, line);) {
    if (line == "*") {
      squeezed = true;
      continue;
    }
    const std::size_t offset = std::stoul(line.substr(0, 8), nullptr, 16);
    // A "*" row stands for repeats of the row before it, and only the next offset tells how many.
    // With 0x30 bytes read and a next offset of 0x60, the last 16 bytes are added three times. For
    // this, last must survive the "*" row and is cleared only afterwards.
    while (squeezed && bytes.size() < offset) {
      bytes.insert(bytes.end(), last.begin(), last.end());
    }
    squeezed = false;
    // The closing row, a bare offset, passes this check before the loop ends, so the total length
    // is verified too.
    ASSERT_EQ(offset, bytes.size()) << line;
    if (line.size() == 8) {
      break; // the end offset
    }
    last.clear();
    // Byte i starts at column 10 + 3 * i, plus one from the ninth byte on for the gap between the
    // halves: byte 7 at 31, byte 8 at 35. A blank there ends a short final row.
    for (std::size_t i = 0; i < 16 && line[10 + 3 * i + (i >= 8)] != ' '; i++) {
      last.push_back(static_cast<std::uint8_t>(
          std::stoul(line.substr(10 + 3 * i + (i >= 8), 2), nullptr, 16)));
    }
    bytes.insert(bytes.end(), last.begin(), last.end());
  }
  EXPECT_EQ(bytes, ReadFile(dir.path / "DMAR.dat"));
}

// The real server's table, replayed through the driver, comes out structure for structure.
TEST(DmarsimRun, RealServerTableReplays) {
  sim::Boot boot(sim::LoadProfile(Repo() / "profiles/two-socket-server.toml"));
  boot.Run();
  ASSERT_EQ(boot.fetch().status, EFI_SUCCESS);
  auto real = ReadFile(Repo() / "tests/data/dmar/two-socket-server.dat");
  const auto& ours = boot.fetch().table;
  // This has to stop the test on a mismatch, because std::equal below takes no end for the second
  // range and reads as many bytes as ours has.
  ASSERT_EQ(ours.size(), real.size());
  // The first 48 bytes are the 36-byte ACPI header and 12 bytes of DMAR fields; the remapping
  // structures follow. Of those 48, only the address width at offset 36 is compared.
  EXPECT_TRUE(std::equal(ours.begin() + 48, ours.end(), real.begin() + 48));
  EXPECT_EQ(ours[36], real[36]); // host address width
}

TEST(DmarsimRun, BadProfilesNameFileLineAndKey) {
  struct Case {
    const char* toml;
    const char* message;
  };
  // Each message is matched as a substring, so an entry may leave out the file and line or stop
  // early. Array positions in the messages count from 1: the first [[remap]] is remap[1].
  const Case cases[] = {
      {"[system]\nrevison = 1\n", "test.toml:2: unknown key 'system.revison'"},
      {"[[remap]]\ntype = \"DRHD\"\nregister_base = \"high\"\n",
       "test.toml:3: key 'remap[1].register_base': expected an integer"},
      // A float too large for any integer is refused before any conversion is tried.
      {"[[remap]]\ntype = 0\nregister_base = 1e80\n",
       "test.toml:3: key 'remap[1].register_base': expected an integer"},
      {"[setup.SocketIioConfig]\nbytes = { 0 = [1, 1e80] }\n",
       "key 'setup.SocketIioConfig.bytes.0': every element must be an integer"},
      {"[setup.SocketIioConfig]\nbytes = { 22247 = 1 }\n",
       "test.toml:2: key 'setup.SocketIioConfig.bytes.22247': expected a key that is a number"},
      {"[setup.Nowhere]\n", "key 'setup.Nowhere': 'Nowhere' is not a setup structure"},
      {"[tpm.tpm2]\nfail = \"Broken\"\n", "test.toml:2: key 'tpm.tpm2.fail': unknown status name"},
      {"name = [\n", "test.toml:"},
      {"[[remap]]\ntype = \"DRHD\"\n[[remap.scopes]]\npath = [\"1f.0\"]\nraw_path = [0x1F, 0, "
       "0xFF, 0xFF]\n",
       "test.toml:4: key 'remap[1].scopes[1].path': path and raw_path exclude each other"},
      // TOML integers are signed: -1 is no status (a high status is a name or a hex string).
      {"[faults]\nservice_call_status = -1\n",
       "key 'faults.service_call_status': -1 is not a status (a status name, or a number "
       "from 0 to 0xFFFFFFFFFFFFFFFF)"},
      {"[faults]\nservice_call_status = \"0x1FFFFFFFFFFFFFFFF\"\n",
       "key 'faults.service_call_status': '0x1FFFFFFFFFFFFFFFF' is not a status"},
  };
  for (const Case& c : cases) {
    try {
      test::Profile(c.toml);
      // Reached only when the profile loads. An exception of another type is not caught here and
      // fails the test without trying the remaining cases.
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const sim::ProfileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Statuses beyond TOML's signed integers, and an empty array of tables under `extends`.
TEST(DmarsimRun, ProfileValuesAtTheEdgesOfTheirTypes) {
  // 0x8000000000000009 lies above the largest signed 64-bit value, so it is written as a string;
  // 0x7FFFFFFFFFFFFFFF, the largest, still fits as a plain number below.
  const sim::Profile profile = test::Profile("extends = \"default\"\nremap = []\n[faults]\n"
                                             "service_call_status = \"0x8000000000000009\"\n");
  EXPECT_TRUE(profile.remaps.empty()); // the default's records are replaced by none
  EXPECT_EQ(profile.attributes.failCallStatus, 0x8000000000000009ULL);
  EXPECT_EQ(test::Profile("[faults]\nservice_call_status = 0x7FFFFFFFFFFFFFFF\n")
                .attributes.failCallStatus,
            0x7FFFFFFFFFFFFFFFULL);
}

// Profiles are loaded here, not booted. The list is kept by hand, so a new bundled profile is
// covered only once its name is added.
TEST(DmarsimRun, BundledProfilesParse) {
  for (const char* name : {"default.toml", "dma-disabled.toml", "two-socket-server.toml",
                           "four-socket-server.toml", "ferv-memory-test.toml"}) {
    EXPECT_NO_THROW(sim::LoadProfile(Repo() / "profiles" / name)) << name;
  }
  // The built-in profile is the file.
  EXPECT_EQ(dmarsim::DefaultProfile().name,
            sim::LoadProfile(Repo() / "profiles/default.toml").name);
}

} // namespace

namespace {

// The firmware image is linked from the same sources on every build.
TEST(FirmwareImage, IsAnEfiBootServiceDriver) {
  if (!OnPath("file")) {
    GTEST_SKIP() << "file is not installed";
  }
  auto image = sim::Image::DefaultPath().parent_path() / "DmaRemapDxe.efi";
  ASSERT_TRUE(fs::exists(image)) << image;
  // With -b the tool leaves the file name out of its answer, so the path cannot influence the
  // match.
  std::string type = Shell("file -b " + image.string());
  EXPECT_NE(type.find("PE32+ executable (EFI boot service driver) x86-64"), std::string::npos)
      << type;
}

// The host image of the same sources runs no constructors of its own and imports nothing.
TEST(FirmwareImage, HostImageIsFreestanding) {
  if (sim::sanitizer::kAddress) {
    GTEST_SKIP() << "the sanitizer build links the sanitizer runtimes into the host image";
  }
  if (!OnPath("readelf")) {
    GTEST_SKIP() << "readelf is not installed";
  }
  auto image = sim::Image::DefaultPath().string();
  EXPECT_EQ(Shell("readelf -S -W " + image).find(".init_array"), std::string::npos);
  // An ELF dynamic symbol table begins with a reserved entry that is itself undefined; the last
  // grep drops it, so whatever remains is a real import.
  std::string imports =
      Shell("readelf --dyn-syms -W " + image + " | grep ' UND ' | grep -v ' 0 NOTYPE  LOCAL '");
  EXPECT_EQ(imports, "");
}

} // namespace

namespace {

// The profile examples of README and of the profile reference.
std::vector<std::string> ReadmeProfiles() {
  std::string text;
  for (const char* page : {"README.md", "docs/profiles.md"}) {
    std::ifstream in(Repo() / page);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> blocks;
  // [\s\S] is used because a dot does not match line breaks in this regex grammar. The lazy *?
  // ends each block at the nearest closing fence; a greedy one would join separate examples and
  // the prose between them.
  const std::regex block("```toml\n([\\s\\S]*?)```");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), block);
       it != std::sregex_iterator(); ++it) {
    blocks.push_back((*it)[1].str());
  }
  return blocks;
}

// Each toml block on those pages must therefore be a complete profile that boots successfully by
// itself; a fragment shown for illustration would fail here. The trace prints the block at fault.
TEST(Readme, ProfileExamplesParseAndBoot) {
  const std::vector<std::string> blocks = ReadmeProfiles();
  ASSERT_FALSE(blocks.empty());
  for (const std::string& toml : blocks) {
    SCOPED_TRACE(toml);
    sim::Boot boot(test::Profile(toml));
    boot.Run();
    EXPECT_EQ(boot.entryStatus(), EFI_SUCCESS);
    EXPECT_EQ(boot.fetch().status, EFI_SUCCESS);
  }
}

// The setup-HOB byte is overwritten by the rule; the attributes README names turn it off.
TEST(Readme, DmaOptionExampleSetsTheAttributesTheRuleReads) {
  sim::Boot byte(
      test::Profile("extends = \"default\"\n[setup.SocketIioConfig]\nbytes = { 0 = 0 }\n"));
  byte.Run();
  ASSERT_NE(byte.protocol(), nullptr);
  EXPECT_EQ(byte.protocol()->DmaRemapEnabled, 1);
  const std::vector<std::string> blocks = ReadmeProfiles();
  // The example is found by this exact text, so rewording it in the page breaks the test.
  // README.md is read first, so its block wins if both pages contain the line.
  auto example = std::find_if(blocks.begin(), blocks.end(), [](const std::string& toml) {
    return toml.find("ProcX2Apic = \"Disabled\"") != std::string::npos;
  });
  ASSERT_NE(example, blocks.end());
  sim::Boot attributes(test::Profile(*example));
  attributes.Run();
  ASSERT_NE(attributes.protocol(), nullptr);
  EXPECT_EQ(attributes.protocol()->DmaRemapEnabled, 0);
}

} // namespace
