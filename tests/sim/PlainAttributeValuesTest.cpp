// The quick reader of a plain [attributes.values] table: every text gives the profile, or
// the error, that the TOML parser alone gives; the plain shapes are read quickly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "TestSupport.h"
#include "sim/profile/PlainAttributeValues.h"
#include "sim/profile/Profile.h"
#include "sim/profile/ProfileTable.h"

namespace {

using Outcome = std::variant<sim::Profile, std::string>;

// Turns a parse into a value that can be compared: index 0 holds the profile, index 1 the error's
// text. Only ProfileError is caught, so another exception escapes and fails the test. Callers pass
// the same text and file name to both parsers, so even the name and line at the front of a message
// must match.
template <typename Parse>
Outcome OutcomeOf(Parse parse, const std::string& text) {
  try {
    return parse(text, "test.toml");
  } catch (const sim::ProfileError& error) {
    return std::string(error.what());
  }
}

// quick tells whether the reader accepts the table, not whether the file is valid. The row with a
// bad line elsewhere has quick set, yet its unfinished end_of_dxe line makes the whole parse fail.
struct Case {
  const char* what;
  std::string text;
  bool quick; // the reader takes the table
};

// Both paths agree, profile for profile (field by field) or error for error.
void ExpectSameOutcome(const Case& c) {
  SCOPED_TRACE(c.what);
  // Checks the reader directly. The comparison below cannot tell which path was taken, so a reader
  // that declined every table could still pass it.
  EXPECT_EQ(sim::ReadPlainAttributeValues(c.text).has_value(), c.quick);
  const Outcome quick = OutcomeOf(sim::ParseProfile, c.text);
  const Outcome full = OutcomeOf(sim::ParseProfileThroughToml, c.text);
  // Must be fatal, because the std::get calls below rely on both sides holding the same
  // alternative. The message is built only when the indexes differ, so if quick holds no error,
  // full does, and the one error there is gets printed.
  ASSERT_EQ(quick.index(), full.index())
      << (quick.index() == 1 ? std::get<1>(quick) : std::get<1>(full));
  if (quick.index() == 1) {
    EXPECT_EQ(std::get<1>(quick), std::get<1>(full));
  } else {
    EXPECT_TRUE(std::get<0>(quick) == std::get<0>(full));
  }
}

TEST(PlainAttributeValues, EveryShapeGivesWhatTheTomlParserGives) {
  // The accepted rows fix the limits of the plain shapes. Hex bytes may have leading zeros, so
  // 0x00F is 15, while the decimal 01 is left to the TOML parser; a # inside quotes is text and
  // not a comment. A new shape needs a row here with its quick flag, whether or not the file
  // parses.
  const Case cases[] = {
      {"strings, byte lists, comments, blank lines, spaces and tabs",
       "extends = \"default\"\n[attributes.values]\n# a comment\n\nBootMode = \"Legacy\"\n"
       "  Tab\t=\t\"a b\"   # trailing\nlist = [0, 9, 255]\nhex = [0x0A,0xff , 0x00F]\n"
       "empty = []\nnone = \"\"\nkey-with_dash9 = \"#not a comment\"\n",
       true},
      {"the table between others, the last line without LF",
       "[boot]\nend_of_dxe = false\n[attributes.values]\nA = \"x\"\n[attributes]\nfail_set = 5\n"
       "[attribute_defaults.values]\nA = \"y\"",
       true},
      {"the table at the end without LF", "[attributes.values]\nA = \"x\"", true},
      {"the header alone", "[attributes.values]", true},
      {"a base's values under names given again",
       "extends = \"default\"\n[attributes.values]\nKernelDmaProtection = [1]\n", true},
      // Shapes the reader leaves to the TOML parser.
      {"an escape", "[attributes.values]\nA = \"a\\tb\"\n", false},
      {"a literal string", "[attributes.values]\nA = 'x'\n", false},
      {"a quoted key", "[attributes.values]\n\"A\" = \"x\"\n", false},
      {"a dotted key", "[attributes.values]\nA.B = \"x\"\n", false},
      {"UTF-8 text", "[attributes.values]\nA = \"\xC3\xA9\"\n", false},
      {"UTF-8 in a comment", "[attributes.values]\n# \xC3\xA9\nA = \"x\"\n", false},
      {"CR LF line ends", "[attributes.values]\r\nA = \"x\"\r\n", false},
      {"a multi-line list", "[attributes.values]\nA = [\n1]\n", false},
      {"a trailing comma", "[attributes.values]\nA = [1,]\n", false},
      {"an integer", "[attributes.values]\nA = 1\n", false},
      {"a leading zero", "[attributes.values]\nA = [01]\n", false},
      {"a byte too large", "[attributes.values]\nA = [256]\n", false},
      {"a hex byte too large", "[attributes.values]\nA = [0x100]\n", false},
      {"0X", "[attributes.values]\nA = [0XF]\n", false},
      {"a negative byte", "[attributes.values]\nA = [-1]\n", false},
      {"a header inside a multi-line string",
       "description = \"\"\"\n[attributes.values]\nA = "
       "\"x\"\n[boot]\n\"\"\"\n[attributes.values]\n",
       false},
      // Tables the reader takes, which the rest of the file defines again.
      {"dotted keys under [attributes]",
       "[attributes.values]\nA = \"x\"\n[attributes]\nvalues.B = \"y\"\n", true},
      {"dotted keys under [attributes] before the header",
       "[attributes]\nvalues.B = \"y\"\n[attributes.values]\nA = \"x\"\n", true},
      {"an inline table", "[attributes.values]\nA = \"x\"\n[attributes]\nvalues = { B = \"y\" }\n",
       true},
      {"a sub-table", "[attributes.values]\nA = \"x\"\n[attributes.values.B]\n", true},
      {"a sub-table of a name given", "[attributes.values]\nA = \"x\"\n[attributes.values.A]\n",
       true},
      {"the root's dotted key of a name given",
       "attributes.values.A = \"y\"\n[attributes.values]\nA = \"x\"\n", true},
      {"a second header", "[attributes.values]\nA = \"x\"\n[attributes.values]\nB = \"y\"\n", true},
      {"a second header spelt apart",
       "[attributes.values]\nA = \"x\"\n[ attributes . values ]\nB = \"y\"\n", true},
      {"the root's dotted key", "attributes.values.B = \"y\"\n[attributes.values]\nA = \"x\"\n",
       true},
      {"a duplicate key", "[attributes.values]\nA = \"x\"\nB = \"y\"\nA = \"z\"\n", false},
      {"an unknown key before a table that ends the file",
       "[boot]\nbogus = 1\n[attributes.values]\nA = \"x\"\nB = \"y\"\n", true},
      {"a bad line elsewhere", "[attributes.values]\nA = \"x\"\n[boot]\nend_of_dxe = \n", true},
  };
  // The fatal check in ExpectSameOutcome returns from that function only, so one bad row does not
  // stop the rest.
  for (const Case& c : cases) {
    ExpectSameOutcome(c);
  }
}

// Values as the services store them, and the base's values merged under the file's.
TEST(PlainAttributeValues, ReadsTheValuesTheServicesStore) {
  // Extends the built-in profile, so the result mixes values given here with values that come only
  // from the base.
  const sim::Profile profile = sim::ParseProfile(
      "extends = \"default\"\n[attributes.values]\nBootMode = \"Legacy\"\nRaw = [0, 0x7F, 255]\n"
      "Empty = []\nNone = \"\"\n",
      "test.toml");
  const auto& values = profile.attributes.values;
  EXPECT_EQ(values.at(u"BootMode"), test::StoredString("Legacy"));
  EXPECT_EQ(values.at(u"Raw"), (std::vector<std::uint8_t>{0, 0x7F, 255}));
  EXPECT_EQ(values.at(u"Empty"), std::vector<std::uint8_t>{});
  // Two zero bytes are the UTF-16 terminator, which a string always carries; the empty list above
  // stores no bytes at all.
  EXPECT_EQ(values.at(u"None"), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(values.at(u"KernelDmaProtection"),
            test::StoredString("Enabled")); // the built-in profile's
}

// A base's value that the file gives again is replaced unread, however bad.
TEST(PlainAttributeValues, ReplacesTheBasesValuesUnread) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("plain-values-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // B is an integer, which is neither a string nor a byte list, so reading it as a value would be
  // an error. The temporary stream closes at the end of this statement, so the text is on disk
  // before the parse opens the file.
  std::ofstream(dir / "base.toml") << "[attributes.values]\nAa = \"a\"\nB = 5\nC = [1]\n";
  const std::string top = "extends = \"base.toml\"\n[attributes.values]\nB = \"b\"\n";
  // This file is never written. Its path is passed as the name of the text in memory, so that
  // base.toml is found in the same directory.
  const std::string file = (dir / "top.toml").string();
  const sim::Profile quick = sim::ParseProfile(top, file);
  std::filesystem::remove_all(dir);
  const auto& values = quick.attributes.values;
  // Aa and C come from the base and B from the text above, so the repeated name counts once.
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(values.at(u"Aa"), test::StoredString("a"));
  EXPECT_EQ(values.at(u"B"), test::StoredString("b"));
  EXPECT_EQ(values.at(u"C"), std::vector<std::uint8_t>{1});
}

// The lines the reader blanks still count, and its refusals leave the TOML parser's errors.
TEST(PlainAttributeValues, ErrorsAreTheTomlParsersWithTheirLines) {
  // 32767 characters and the NUL make 32768 units of two bytes, or 65536, one byte over the limit.
  const std::string tooLong(32767, 'v'); // 65536 bytes in UTF-16 with its NUL
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"[attributes.values]\nA = \"x\"\n\n# c\nB = [1]\n[boot]\nbogus = 1\n",
       "test.toml:7: unknown key 'boot.bogus'"},
      {"[attributes.values]\nA = \"x\"\nA = \"y\"\n",
       "test.toml:3: Error while parsing key-value pair: cannot redefine existing string 'A'"},
      {"[attributes.values]\nA = \"\xFF\"\n", "test.toml:2: Encountered invalid utf-8 sequence"},
      {"[attributes.values]\nA = \"" + tooLong + "\"\n",
       "test.toml:2: key 'attributes.values.A': is 65536 bytes; the attribute services carry at "
       "most 65535"},
  };
  for (const auto& c : cases) {
    // std::get throws if the parse succeeded, so a text that is wrongly accepted fails here as
    // well.
    EXPECT_EQ(std::get<std::string>(OutcomeOf(sim::ParseProfile, c.text)), c.error);
  }
  // The longest value the services carry is read quickly.
  const std::string longest = "[attributes.values]\nA = \"" + tooLong.substr(1) + "\"\n";
  // One character fewer gives 32766 and the NUL, or 65534 bytes. Sizes go up in twos, so this is
  // the largest string that fits under 65535.
  EXPECT_TRUE(sim::ReadPlainAttributeValues(longest).has_value());
  EXPECT_EQ(sim::ParseProfile(longest, "test.toml").attributes.values.at(u"A").size(), 65534u);
}

} // namespace
