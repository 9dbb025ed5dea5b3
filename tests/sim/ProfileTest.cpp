// Profiles that extend others, and the ranges and types each key accepts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "sim/Text.h"

namespace {

namespace fs = std::filesystem;

// Gives the profile parser small TOML texts and checks either the values that come out or the
// words of the refusal. Texts go in as strings through test::Profile and sim::ParseProfile, or are
// written into a TempDir and read by sim::LoadProfile where a chain of extends or the kind of file
// matters. Refusal turns a thrown sim::ProfileError into its message, so tables of cases can hold
// accepted and refused input side by side. Utf16 builds the bytes expected of a stored attribute
// string. Each TempDir belongs to one test and takes its files with it when that test ends.
struct TempDir {
  // The process id keeps test processes running at the same time apart, and the random number
  // tells apart the directories made within one process. As a member initialiser this runs before
  // the constructor body, which needs the finished path.
  fs::path path = fs::temp_directory_path() /
                  ("profile-test-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  // Takes a name that may hold directories, such as "sub/mid.toml", and makes the parents first
  // because an ofstream creates only the file. The stream is a temporary, so the text is flushed
  // and the file closed at the end of that statement, before the caller gets the path to load.
  fs::path Write(const std::string& name, const std::string& text) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name) << text;
    return path / name;
  }
};

// Returns the message of a ProfileError, or "(accepted)" when the parse returns normally; the
// parsed profile itself is dropped. Other exception types are not caught here, so they reach the
// test framework and fail the test instead of passing for a refusal.
std::string Refusal(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const sim::ProfileError& error) {
    return error.what();
  }
  return "(accepted)";
}

// Widens each char to a little-endian 16-bit unit with a zero high byte and appends a two-byte
// NUL: "Hi" gives 48 00 69 00 00 00. That equals UTF-16 only for ASCII, so tests with other
// characters spell out their bytes.
std::vector<std::uint8_t> Utf16(const char* text) {
  std::vector<std::uint8_t> bytes;
  for (const char* c = text; *c != 0; c++) {
    bytes.push_back(static_cast<std::uint8_t>(*c));
    bytes.push_back(0);
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// top.toml extends sub/mid.toml (relative to top), which extends the built-in default.
TEST(ProfileExtends, ChainMergesTablesAndReplacesArraysOfTables) {
  TempDir dir;
  // The remapping unit is complete in itself, with the register_base a DRHD record must have,
  // because an array of tables replaces the base's array and nothing is filled in from the
  // default's units.
  dir.Write("sub/mid.toml", R"(name = "mid"
description = "the middle"
extends = "default"
[attributes.values]
BootMode = "Legacy"
[[remap]]
type = "DRHD"
label = "only unit"
flags = 0x01
register_base = 0xFED90000
)");
  const fs::path top = dir.Write("top.toml", R"(name = "top"
extends = "sub/mid.toml"
[attributes.values]
ProcX2Apic = "Disabled"
[setup.SocketIioConfig]
bytes = { 0 = 0 }
)");
  const sim::Profile profile = sim::LoadProfile(top);
  // The built-in profile is also parsed on its own, so what the chain inherits is compared with
  // the default's real contents and not with counts copied into the test.
  const sim::Profile base = sim::ParseProfile(sim::DefaultProfileText(), "default.toml");

  EXPECT_EQ(profile.name, "top");
  EXPECT_EQ(profile.description, ""); // a name and description describe their own file
  const auto& values = profile.attributes.values;
  EXPECT_EQ(values.at(u"BootMode"), Utf16("Legacy"));             // from mid
  EXPECT_EQ(values.at(u"ProcX2Apic"), Utf16("Disabled"));         // from top
  EXPECT_EQ(values.at(u"KernelDmaProtection"), Utf16("Enabled")); // from the default
  // Equal counts show that BootMode and ProcX2Apic landed on entries the default already has,
  // instead of being added beside them.
  EXPECT_EQ(values.size(), base.attributes.values.size());
  // The inline table of bytes merges key by key: byte 0 from top, the rest the default's.
  const auto& bytes = profile.setup[0].bytes;
  EXPECT_EQ(bytes.at(0), 0);
  EXPECT_EQ(bytes.at(2), 1);
  EXPECT_EQ(bytes.at(0x474A), 1);
  // mid's one remapping unit replaces the default's list.
  ASSERT_EQ(profile.remaps.size(), 1u);
  EXPECT_EQ(profile.remaps[0].label, "only unit");
  // Tables top and mid never mention come from the default.
  EXPECT_TRUE(profile.tpm12.present);
  EXPECT_EQ(profile.silicon.kti.chop, base.silicon.kti.chop);
  EXPECT_EQ(profile.attributes.pcds.size(), base.attributes.pcds.size());
}

// Tables that hold more keys than the base's merge the same way: the base's keys stay, the
// extending file's win, tables on both sides merge and a base-only table is kept.
TEST(ProfileExtends, LargerTablesMergeLikeSmallerOnes) {
  TempDir dir;
  dir.Write("base.toml", R"([attributes.values]
Kept = "base"
Both = "base"
[attributes.errors]
Failing = "Device Error"
)");
  // The extending file outnumbers its base at both levels: three entries against two under
  // [attributes], and three against two under [attributes.values]. It also covers each kind of
  // overlap: Both is a value on both sides, values is a table on both sides, errors is only in the
  // base and reported_size only here.
  const fs::path top = dir.Write("top.toml", R"(extends = "base.toml"
[attributes]
fail_set = "Write Protected"
[attributes.values]
Both = "top"
New1 = "1"
New2 = "2"
[attributes.reported_size]
Kept = 4
)");
  // Held by value because the profile returned by LoadProfile is a temporary that is gone after
  // this statement.
  const sim::AttributeServicesProfile attributes = sim::LoadProfile(top).attributes;
  // base.toml extends nothing, so no built-in attributes come in and the whole map can be
  // compared, which also catches an entry too many.
  const std::map<std::u16string, std::vector<std::uint8_t>> values = {{u"Both", Utf16("top")},
                                                                      {u"Kept", Utf16("base")},
                                                                      {u"New1", Utf16("1")},
                                                                      {u"New2", Utf16("2")}};
  EXPECT_EQ(attributes.values, values);
  EXPECT_EQ(attributes.errors.at(u"Failing"), EFI_DEVICE_ERROR);
  EXPECT_EQ(attributes.failSet, EFI_WRITE_PROTECTED);
  EXPECT_EQ(attributes.reportedSizes.at(u"Kept"), 4u);
}

TEST(ProfileExtends, RefusalsNameTheFileAndLineTheyCameFrom) {
  TempDir dir;
  dir.Write("a.toml", "extends = \"b.toml\"\n");
  dir.Write("b.toml", "name = \"b\"\nextends = \"a.toml\"\n");
  dir.Write("self.toml", "extends = \"self.toml\"\n");
  dir.Write("bad-base.toml", "name = \"base\"\n[boot]\nfetch_tabel = false\n");
  dir.Write("uses-bad-base.toml", "extends = \"bad-base.toml\"\n");
  dir.Write("empty-base.toml", "");
  dir.Write("uses-empty-base.toml", "extends = \"empty-base.toml\"\n");
  dir.Write("merged-bad.toml", "extends = \"default\"\n[silicon.kti]\nhbm = 300\n");
  dir.Write("number.toml", "extends = 1\n");
  // Reading /dev/zero never comes to an end, so a loader that read it through before looking at
  // the kind of file would hang here instead of failing.
  dir.Write("device.toml", "extends = \"/dev/zero\"\n");
  dir.Write("late.toml", "[boot]\nextends = \"default\"\n");
  dir.Write("missing-base.toml", "# first line\nextends = \"nowhere.toml\"\n");
  // Messages carry full paths, and the trailing slash lets the expected words be made by appending
  // a bare file name.
  const std::string d = dir.path.string() + "/";
  struct Case {
    const char* file;
    std::string words;
  };
  const Case cases[] = {
      {"a.toml", d +
                     "b.toml:2: key 'extends': the chain comes back to a profile it started "
                     "from (" +
                     d + "a.toml -> " + d + "b.toml -> " + d + "a.toml)"},
      {"self.toml", "(" + d + "self.toml -> " + d + "self.toml)"},
      {"uses-bad-base.toml", d + "bad-base.toml:3: unknown key 'boot.fetch_tabel'"},
      {"uses-empty-base.toml", d + "empty-base.toml: the profile is empty"},
      // A value merged over the default's keeps the file and line it was written at.
      {"merged-bad.toml", d + "merged-bad.toml:3: key 'silicon.kti.hbm': 300 is outside"},
      {"number.toml", d + "number.toml:1: key 'extends': expected a string"},
      {"device.toml", "cannot read /dev/zero: not a regular file"},
      {"late.toml", "unknown key 'boot.extends' (extends belongs at the top"},
      {"missing-base.toml", d + "missing-base.toml:2: key 'extends': cannot read " + d +
                                "nowhere.toml: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = Refusal([&] { sim::LoadProfile(dir.path / c.file); });
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
  }
}

TEST(ProfileRanges, NumbersAreCheckedAgainstTheirTypeAndTypesNamed) {
  const std::string pcd = "[[pcd]]\nspace = \"A9F8D54E-1107-4F0A-ADD0-4587E7A4A735\"\ntoken = 9\n";
  struct Case {
    std::string toml;
    const char* words; // nullptr: accepted
  };
  // Record numbers in key names count from 1, so the second [[remap]] is remap[2]. TOML integers
  // are signed 64-bit, so 0x7FFFFFFFFFFFFFFF is the largest u64 value that can be written here.
  // The memory region using it for both base and length ends at 0xFFFFFFFFFFFFFFFE, which still
  // fits 64 bits and is accepted.
  const Case cases[] = {
      {pcd + "type = \"u8\"\nvalue = 255\n", nullptr},
      {pcd + "type = \"u8\"\nvalue = 300\n",
       "test.toml:5: key 'pcd[1].value': 300 does not fit a u8 PCD (0 to 255)"},
      {pcd + "type = \"u8\"\nvalue = -5\n", "-5 does not fit a u8 PCD"},
      {pcd + "type = \"u16\"\nvalue = 0xFFFF\n", nullptr},
      {pcd + "type = \"u16\"\nvalue = 70000\n", "70000 does not fit a u16 PCD"},
      {pcd + "type = \"u32\"\nvalue = 0x100000000\n", "does not fit a u32 PCD"},
      {pcd + "type = \"u64\"\nvalue = 0x7FFFFFFFFFFFFFFF\n", nullptr},
      {pcd + "type = \"u64\"\nvalue = -1\n", "does not fit a u64 PCD"},
      {pcd + "type = \"bool\"\nvalue = true\n", nullptr},
      {pcd + "type = \"bool\"\nvalue = 5\n", "5 does not fit a bool PCD (0 to 1)"},
      {pcd + "type = \"u8\"\nvalue = \"1\"\n", "expected an integer or a Boolean"},
      {"[attributes.values]\nBootMode = 5\n",
       "test.toml:2: key 'attributes.values.BootMode': expected a string or an array of integers"},
      {"[attribute_defaults.values]\nFervMode = true\n", "expected a string or an array"},
      {"[attributes.values]\nNvdimmErrInj = [256]\n", "integer from 0 to 255"},
      {"[[remap]]\ntype = 0x100000000\n",
       "key 'remap[1].type': 4294967296 is outside 0 to 0xFFFFFFFF"},
      {"[[remap]]\ntype = -1\n", "key 'remap[1].type'"},
      // What a record's type needs must be written, 0 included; what it does not need, not.
      {"[[remap]]\ntype = \"DRHD\"\n",
       "test.toml:1: key 'remap[1].register_base': missing: records of type DRHD need it"},
      {"[[remap]]\ntype = \"DRHD\"\nregister_base = 0\n", nullptr},
      {"[[remap]]\ntype = \"RMRR\"\nbase_address = 0x1000\n",
       "key 'remap[1].limit_address': missing: records of type RMRR need it"},
      {"[[remap]]\ntype = \"RHSA\"\nregister_base = 0xFED90000\n",
       "key 'remap[1].proximity_domain': missing: records of type RHSA need it"},
      {"[[remap]]\ntype = \"ATSR\"\n", nullptr},
      {"[[remap]]\ntype = \"ATSR\"\n[[remap]]\ntype = \"DRHD\"\n", "key 'remap[2].register_base'"},
      // A misspelt key is named before the key it leaves out.
      {"[[remap]]\ntype = \"DRHD\"\nregistr_base = 1\n",
       "test.toml:3: unknown key 'remap[1].registr_base'; did you mean 'register_base'?"},
      {"[[remap]]\ntype = \"ATSR\"\nscopes = [{ path = [\"20.0\"] }]\n",
       "key 'remap[1].scopes[1].path': element '20.0': device 0x20 is above 0x1F"},
      {"[[remap]]\ntype = \"ATSR\"\nscopes = [{ path = [\"1f.8\"] }]\n",
       "element '1f.8': function 8 is above 7"},
      {"[[remap]]\ntype = \"ATSR\"\nscopes = [{ path = [\"1f\"] }]\n",
       "element '1f' is not device.function in hex"},
      {"[atributes.values]\nX = \"1\"\n", "unknown key 'atributes'; did you mean 'attributes'?"},
      {"[boot]\nWatchdog_MS = 5\n", "unknown key 'boot.Watchdog_MS'; did you mean 'watchdog_ms'?"},
      {"[boot]\nsomething = 5\n", "unknown key 'boot.something'\n"},
      {"[setup.SocketIIOConfig]\nhob = true\n",
       "'SocketIIOConfig' is not a setup structure; did you mean 'SocketIioConfig'?"},
      {"[boot]\noption_reads = [\"Setupp\"]\n", "did you mean 'Setup'?"},
      {"[setup.Setup]\nbytes = { 0 = \"1\" }\n", "expected a byte or an array of bytes"},
      {"[setup.Setup]\nbytes = { 0 = 256 }\n", "bytes must be 0 to 255"},
      {"[silicon.cpu]\ncpubusno = -1\n", "key 'silicon.cpu.cpubusno'"},
      {"[silicon.cpu]\ndie_count_register = 0x100000000\n", "outside 0 to 0xFFFFFFFF"},
      {"[silicon]\nsmi_enable = 256\n", "key 'silicon.smi_enable': 256 is outside 0 to 255"},
      {"[silicon.timer]\npm_timer_start = 0x1000000\n", "outside 0 to 0xFFFFFF"},
      {"[[memory]]\nbase = 0x1000\nlength = 0x1000\ntype = \"ACPI NVS\"\n", nullptr},
      {"[[memory]]\nbase = 0x1000\nlength = 0x1000\ntype = 2\n", nullptr},
      {"[[memory]]\nbase = 0x1000\n", "key 'memory[1].length': a memory region needs a length"},
      {"[[memory]]\nlength = 0\n", "key 'memory[1].length'"},
      {"[[memory]]\nlength = 1\ntype = \"ram\"\n", "expected an e820 type number or"},
      {"[[memory]]\nlength = 1\ntype = 0\n", "an e820 type is 1 to"},
      {"[[memory]]\nbase = 0x7FFFFFFFFFFFFFFF\nlength = 0x7FFFFFFFFFFFFFFF\n", nullptr},
      {"[[memory]]\nlength = 1\nkind = 2\n", "unknown key 'memory[1].kind'"},
      {"memory_boot = \"no-tpm\"\n[[memory]]\nlength = 1\n", nullptr},
      {"memory_boot = \"tpm3\"\n[[memory]]\nlength = 1\n",
       "key 'memory_boot': expected \"tpm2\", \"tpm12\" or \"no-tpm\""},
      {"memory_boot = \"tpm2\"\n", "key 'memory_boot': names the boot a [[memory]] map is of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    const std::string message = Refusal([&] { test::Profile(c.toml); });
    if (c.words == nullptr) {
      EXPECT_EQ(message, "(accepted)");
    } else { // words ending in a newline end the message there
      // The newline added to the message lets a case demand that nothing follows its words:
      // "unknown key 'boot.something'" matches only when no "did you mean" comes after it on that
      // line.
      EXPECT_NE((message + "\n").find(c.words), std::string::npos) << message;
    }
  }
}

// Strings are UTF-8 in the file and UTF-16 in the attribute store; a value must fit the
// services' 16-bit size.
TEST(ProfileAttributeValues, StringsBecomeUtf16AndSizesFitSixteenBits) {
  struct Case {
    std::string value;
    std::vector<std::uint8_t> stored;
  };
  // Units are stored low byte first, with a two-byte NUL at the end. For the pair, 0x1F600 less
  // 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
  // 0xDE00, stored as 3D D8 00 DE.
  const Case cases[] = {
      {"\"\u00C9\"", {0xC9, 0x00, 0x00, 0x00}},
      {"\"a\u20AC\"", {0x61, 0x00, 0xAC, 0x20, 0x00, 0x00}},
      {"\"\U0001F600\"", {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}}, // a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const sim::Profile profile = test::Profile("[attributes.values]\nName = " + c.value + "\n");
    EXPECT_EQ(profile.attributes.values.at(u"Name"), c.stored);
  }
  // Attribute names are converted like values. The key is quoted because a bare TOML key allows
  // only ASCII letters, digits, dashes and underscores.
  const sim::Profile named = test::Profile("[attributes.values]\n\"\u00C9t\u00E9\" = \"v\"\n");
  EXPECT_EQ(named.attributes.values.count(u"\u00C9t\u00E9"), 1u);

  // An array of integers is stored as its bytes with no NUL added, so 65535 elements make exactly
  // 65535 bytes, the most a 16-bit size can hold.
  std::string largest = "[";
  for (int i = 0; i < 65535; i++) {
    largest += i == 0 ? "7" : ",7";
  }
  largest += "]";
  EXPECT_EQ(test::Profile("[attributes.values]\nBig = " + largest + "\n")
                .attributes.values.at(u"Big")
                .size(),
            65535u);
  // 32767 characters and the NUL: 65536 bytes.
  const std::string tooLong = "\"" + std::string(32767, 'x') + "\"";
  EXPECT_NE(Refusal([&] { test::Profile("[attribute_defaults.values]\nBig = " + tooLong + "\n"); })
                .find("key 'attribute_defaults.values.Big': is 65536 bytes; the attribute "
                      "services carry at most 65535"),
            std::string::npos);
}

// Text that is not UTF-8 is refused at its first bad byte.
TEST(ProfileAttributeValues, Utf8ConversionNamesTheFirstBadByte) {
  struct Case {
    std::string text;
    std::size_t bad; // npos: valid
    std::u16string units;
  };
  // Conversion goes on past the first error and puts one U+FFFD for each bad byte, while the
  // result names only the first. For "x" followed by ED A0 80, which would encode the surrogate
  // D800, it returns 1 and yields "x" and three replacements.
  const Case cases[] = {
      {"A\xC3\x89", std::string::npos, u"A\u00C9"},
      {"\xF0\x9F\x98\x80", std::string::npos, u"\U0001F600"},
      {"ab\xC3", 2, u"ab\uFFFD"},                           // a sequence cut short
      {"a\x89", 1, u"a\uFFFD"},                             // a stray continuation byte
      {"\xC0\xAF", 0, u"\uFFFD\uFFFD"},                     // an overlong form
      {"x\xED\xA0\x80", 1, u"x\uFFFD\uFFFD\uFFFD"},         // an encoded surrogate
      {"\xF4\x90\x80\x80", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string units;
    EXPECT_EQ(sim::Utf8ToUtf16(c.text, &units), c.bad);
    EXPECT_EQ(units, c.units);
  }
}

// What would take the parser or the boot down is refused with its line: keys too deep for
// the library's descent, more structures than any table holds, a file that would block.
TEST(ProfileBounds, HostileProfilesAreRefusedBeforeTheyCost) {
  // One scope more than the 4096 allowed. Each has a valid path, and the record has its
  // register_base, so the count is the only thing left to refuse.
  std::string scopes;
  for (int i = 0; i < 4097; i++) {
    scopes += "[[remap.scopes]]\npath = [\"2.0\"]\n";
  }
  // One part and 35000 more make the 35,001 of the case's name; the header below reaches 50,001
  // the same way and gets its closing bracket in the table of cases.
  std::string deepKey = "a";
  for (int i = 0; i < 35000; i++) {
    deepKey += ".a";
  }
  std::string deepHeader = "[t";
  for (int i = 0; i < 50000; i++) {
    deepHeader += ".t";
  }
  struct Case {
    const char* name;
    std::string toml;
    std::string message;
  };
  const Case cases[] = {
      {"a dotted key 35,001 parts deep", "name = \"x\"\n" + deepKey + " = 1\n",
       "profile.toml:2: a key of more than 32 dotted parts (no profile key has more than four)"},
      {"a table header 50,001 parts deep", deepHeader + "]\n",
       "profile.toml:1: a key of more than 32 dotted parts"},
      {"4097 scopes", "[[remap]]\ntype = \"DRHD\"\nregister_base = 0xFED90000\n" + scopes,
       "key 'remap[1]': more than 4096 device scopes in all the [[remap]] records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = Refusal([&] { sim::ParseProfile(c.toml, "profile.toml"); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
  // Quoted parts count like bare ones; dots inside strings and numbers are no parts.
  EXPECT_EQ(Refusal([&] {
              // The key and the value each hold 33 pieces between dots, one over the limit of 32,
              // so counting the dots inside either string would refuse this profile.
              sim::ParseProfile("[attributes.values]\n\"a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t."
                                "u.v.w.x.y.z.A.B.C.D.E.F.G\" = \"1.2.3.4.5.6.7.8.9.10.11.12.13.14."
                                "15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31.32.33\"\n",
                                "profile.toml");
            }),
            "(accepted)");

  const TempDir dir;
  const fs::path fifo = dir.path / "fifo.toml";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // the loader has to check the kind of file before it opens it. The assertion stops the test if
  // the FIFO was not made, since the load would then fail for another reason.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Refusal([&] { sim::LoadProfile(fifo); }),
            fifo.string() + ": cannot read the profile: not a regular file");
}

} // namespace
