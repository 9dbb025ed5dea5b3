// The overlay engine's mapping tables as the driver image exports them: directory
// order, row counts, row bounds, and spot checks of individual rows and runs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sim/Image.h"
#include "Library/SetupLib/QuorAttributeTables.h"
#include "Library/SetupLib/SetupStructures.h"

namespace {

// Attribute names and values are ASCII, so a narrow copy compares and prints well.
std::string Narrow(const CHAR16* Text) {
  // A null pointer gives an empty string, so an unnamed row's AttributeName can be narrowed
  // without a test at the call, and then equals the empty Name that ExpectedRow uses for such a
  // row.
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    // Keeps only the low eight bits, which is lossless for ASCII alone: 0x0141 would come out as
    // 'A' (0x41) and compare equal to it.
    Out.push_back(static_cast<char>(*Text));
  }
  return Out;
}

// Gives each test the exported tables as typed pointers. GoogleTest builds a new fixture object
// per test, so the image is set up and the three symbols are looked up again every time, and no
// test sees another's state.
class OverlayTablesTest : public ::testing::Test {
protected:
  void SetUp() override {
    Maps = Image.Symbol<const ATTRIBUTE_MAP_TABLE*>("mAttributeMapTables");
    Fixed = Image.Symbol<const FIXED_VALUE_TABLE*>("mFixedValueTables");
    Structures = Image.Symbol<const SETUP_STRUCTURE*>("mSetupStructureTable");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests and the two
    // lookups below use these pointers without checking them again.
    ASSERT_NE(Maps, nullptr);
    ASSERT_NE(Fixed, nullptr);
    ASSERT_NE(Structures, nullptr);
  }

  // The structure-table row named Name, or null.
  const SETUP_STRUCTURE* StructureNamed(const char* Name) const {
    // The structure table has no row count here; a row with a null Guid ends it. Callers assert on
    // the result, because a name that is not found gives null.
    for (UINTN Row = 0; Structures[Row].Guid != nullptr; Row++) {
      if (Narrow(Structures[Row].Name) == Name) {
        return &Structures[Row];
      }
    }
    return nullptr;
  }

  // The structure-table row whose GUID is Guid, or null.
  const SETUP_STRUCTURE* StructureOf(const EFI_GUID* Guid) const {
    for (UINTN Row = 0; Structures[Row].Guid != nullptr; Row++) {
      // Compares the GUID's bytes rather than its address, so two copies of the same GUID at
      // different places still match.
      if (std::memcmp(Structures[Row].Guid, Guid, sizeof(EFI_GUID)) == 0) {
        return &Structures[Row];
      }
    }
    return nullptr;
  }

  // Kept as a member so that it lives as long as the table pointers taken from it in SetUp.
  sim::Image Image;
  const ATTRIBUTE_MAP_TABLE* Maps = nullptr;
  const FIXED_VALUE_TABLE* Fixed = nullptr;
  const SETUP_STRUCTURE* Structures = nullptr;
};

// Checks the bounds every engine write relies on: 1 to 8 bytes, inside the structure,
// and a Value that fits in its Size (a wrong Size would drop or add bytes).
void ExpectRowFits(UINT64 Offset, UINT64 Size, UINT64 Value, UINT64 StructureSize) {
  // These checks are EXPECTs, so one bad row reports every bound it breaks and the caller goes on
  // to the next row.
  EXPECT_GE(Size, 1u);
  EXPECT_LE(Size, 8u);
  // The sum is one past the last byte written, so equality is allowed: a one-byte row at offset
  // StructureSize - 1 still fits.
  EXPECT_LE(Offset + Size, StructureSize);
  // Size 8 is left out because any UINT64 fits and a shift by 64 bits is undefined. For Size 1 the
  // shift is 8: 0xFF >> 8 is 0 and passes, while 0x100 >> 8 is 1 and fails.
  if (Size >= 1 && Size < 8) {
    EXPECT_EQ(Value >> (8 * Size), 0u) << "value 0x" << std::hex << Value;
  }
}

// Pins what the directory index constants further down depend on: which structure each position
// belongs to. The GUID is compared with the one the structure table holds under the expected name.
TEST_F(OverlayTablesTest, AttributeMapDirectoryOrderAndCounts) {
  struct {
    const char* Structure;
    UINT64 Rows;
    // Rows that carry an attribute name; the unnamed rows after one belong to its group.
    // MeRcConfiguration, for example, has names in rows 0, 2 and 4, hence 3 of its 6 rows.
    UINT64 Named;
  } const Expected[ATTRIBUTE_MAP_TABLE_COUNT] = {
      {"SocketProcessorCoreConfig", 31, 14},
      {"SocketSecurityConfig", 61, 17},
      {"SocketPowerManagementConfig", 63, 25},
      {"SocketMpLinkConfig", 40, 9},
      {"SocketMemoryConfig", 42, 11},
      {"Setup", 16, 3},
      {"SocketIioConfig", 468, 3},
      {"SocketCommonRcConfig", 6, 2},
      {"PchSetup", 34, 1},
      {"MeRcConfiguration", 6, 3},
  };
  for (UINTN Table = 0; Table < ATTRIBUTE_MAP_TABLE_COUNT; Table++) {
    SCOPED_TRACE(Expected[Table].Structure);
    const SETUP_STRUCTURE* Structure = StructureNamed(Expected[Table].Structure);
    ASSERT_NE(Structure, nullptr);
    ASSERT_NE(Maps[Table].Guid, nullptr);
    EXPECT_EQ(std::memcmp(Maps[Table].Guid, Structure->Guid, sizeof(EFI_GUID)), 0);
    ASSERT_NE(Maps[Table].Rows, nullptr);
    EXPECT_EQ(Maps[Table].RowCount, Expected[Table].Rows);
    UINT64 Named = 0;
    // Runs to the table's own RowCount, not the expected one, so after a count mismatch the
    // remaining checks still cover the rows that are really there.
    for (UINT64 Row = 0; Row < Maps[Table].RowCount; Row++) {
      // The comparison adds 1 for a named row and 0 for an unnamed one.
      Named += Maps[Table].Rows[Row].AttributeName != nullptr;
      EXPECT_NE(Maps[Table].Rows[Row].MatchValue, nullptr) << "row " << Row;
    }
    EXPECT_EQ(Named, Expected[Table].Named);
    // An unnamed first row would be compared with no value at all.
    EXPECT_NE(Maps[Table].Rows[0].AttributeName, nullptr);
  }
}

// The fixed-value directory has its own order and fewer tables: SocketSecurityConfig comes last
// here but second among the attribute maps, so an index for one kind must not be used for the
// other.
TEST_F(OverlayTablesTest, FixedValueDirectoryOrderAndCounts) {
  struct {
    const char* Structure;
    UINT64 Rows;
  } const Expected[FIXED_VALUE_TABLE_COUNT] = {
      {"SocketProcessorCoreConfig", 5},
      {"SocketPowerManagementConfig", 4},
      {"SocketMpLinkConfig", 4},
      {"SocketMemoryConfig", 26},
      {"Setup", 75},
      {"SocketIioConfig", 18},
      {"PchSetup", 39},
      {"SocketSecurityConfig", 1},
  };
  for (UINTN Table = 0; Table < FIXED_VALUE_TABLE_COUNT; Table++) {
    SCOPED_TRACE(Expected[Table].Structure);
    const SETUP_STRUCTURE* Structure = StructureNamed(Expected[Table].Structure);
    ASSERT_NE(Structure, nullptr);
    ASSERT_NE(Fixed[Table].Guid, nullptr);
    EXPECT_EQ(std::memcmp(Fixed[Table].Guid, Structure->Guid, sizeof(EFI_GUID)), 0);
    ASSERT_NE(Fixed[Table].Rows, nullptr);
    EXPECT_EQ(Fixed[Table].RowCount, Expected[Table].Rows);
  }
}

// Finds each structure through the table's own GUID instead of an expected name, so the bounds
// check does not depend on the directory order and covers both kinds of table in full.
TEST_F(OverlayTablesTest, EveryRowFitsItsStructure) {
  for (UINTN Table = 0; Table < ATTRIBUTE_MAP_TABLE_COUNT; Table++) {
    const SETUP_STRUCTURE* Structure = StructureOf(Maps[Table].Guid);
    ASSERT_NE(Structure, nullptr) << "attribute-map table " << Table;
    for (UINT64 Row = 0; Row < Maps[Table].RowCount; Row++) {
      SCOPED_TRACE(Narrow(Structure->Name) + " map row " + std::to_string(Row));
      const ATTRIBUTE_MAP_ROW& R = Maps[Table].Rows[Row];
      ExpectRowFits(R.Offset, R.Size, R.Value, Structure->Size);
    }
  }
  for (UINTN Table = 0; Table < FIXED_VALUE_TABLE_COUNT; Table++) {
    const SETUP_STRUCTURE* Structure = StructureOf(Fixed[Table].Guid);
    ASSERT_NE(Structure, nullptr) << "fixed-value table " << Table;
    for (UINT64 Row = 0; Row < Fixed[Table].RowCount; Row++) {
      SCOPED_TRACE(Narrow(Structure->Name) + " fixed row " + std::to_string(Row));
      const FIXED_VALUE_ROW& R = Fixed[Table].Rows[Row];
      ExpectRowFits(R.Offset, R.Size, R.Value, Structure->Size);
    }
  }
}

// Directory indices of the attribute-map tables.
enum : UINTN {
  // Values count up from 0 and must follow the order checked in
  // AttributeMapDirectoryOrderAndCounts, so MapIio is 6. The enum is unscoped so that its names
  // can index the directory directly.
  MapProcessorCore,
  MapSecurity,
  MapPowerManagement,
  MapMpLink,
  MapMemory,
  MapSetup,
  MapIio,
  MapCommonRc,
  MapPchSetup,
  MapMeRc
};
// Directory indices of the fixed-value tables.
enum : UINTN {
  // Follows the order in FixedValueDirectoryOrderAndCounts, which differs from the one above:
  // FixedSecurity is 7 while MapSecurity is 1.
  FixedProcessorCore,
  FixedPowerManagement,
  FixedMpLink,
  FixedMemory,
  FixedSetup,
  FixedIio,
  FixedPchSetup,
  FixedSecurity
};

// One row as the tables should hold it.
struct ExpectedRow {
  std::string Name; // empty: an unnamed row
  std::string Match;
  UINT64 Offset, Size, Value;
  // Compares all five members, which lets EveryRowAsTranscribed check a row with a single
  // EXPECT_EQ.
  bool operator==(const ExpectedRow&) const = default;
};

struct ExpectedTable {
  bool Map; // an attribute-map table, else a fixed-value table
  std::string Structure;
  std::vector<ExpectedRow> Rows;
};

// "OFFSET[(SIZE)]=VALUE" or "FIRST..LAST=VALUE" entries, comma-separated, as rows.
void AddEntries(const std::string& Text, const std::string& Match, std::vector<ExpectedRow>& Rows) {
  // The groups are first offset, optional last offset, optional size and value. "273..280=0"
  // yields eight one-byte rows, and "51(2)=5" one two-byte row. The iterator searches for matches,
  // so the commas between entries are passed over.
  static const std::regex Entry(R"((\d+)(?:\.\.(\d+))?(?:\((\d+)\))?=(\w+))");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Entry), End; It != End; ++It) {
    const UINT64 First = std::stoull((*It)[1]);
    const UINT64 Last = (*It)[2].matched ? std::stoull((*It)[2]) : First;
    const UINT64 Size = (*It)[3].matched ? std::stoull((*It)[3]) : 1;
    // Base 0 lets the prefix choose the radix: "0x7F" is read as hexadecimal and "15" as decimal,
    // but a leading zero means octal, so "010" would be 8.
    const UINT64 Value = std::stoull((*It)[4], nullptr, 0);
    // Both ends are included, and an entry without a range runs once because Last equals First.
    // The offset moves by 1 whatever the Size, so a range describes one-byte rows.
    for (UINT64 Offset = First; Offset <= Last; Offset++) {
      // The name stays empty here; TranscribedTables names the first row of each attribute's group
      // afterwards.
      Rows.push_back({"", Match, Offset, Size, Value});
    }
  }
}

// The transcription in tests/data/setup/overlay-tables.txt, in directory order.
std::vector<ExpectedTable> TranscribedTables() {
  // If the file can't be opened, the loop below reads nothing and the result is empty, which the
  // table count assertion in EveryRowAsTranscribed then reports.
  std::ifstream In(std::string(DMAR_SOURCE_DIR) + "/tests/data/setup/overlay-tables.txt");
  std::vector<ExpectedTable> Tables;
  // Only the kind and the structure name are captured. The two numbers must be present for the
  // line to count as a heading, but they are not used.
  static const std::regex Head(R"((MAP|FIXED) \d+ (\w+) \d+)");
  // Captures one match value and its entries up to the next semicolon. The raw string needs the
  // "re" delimiter because the pattern itself contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  static const std::regex Choice(R"re("([^"]*)" ([^;]*))re");
  std::string Line;
  std::smatch Match;
  while (std::getline(In, Line)) {
    if (Line.empty() || Line[0] == '#') {
      continue;
    }
    if (std::regex_match(Line, Match, Head)) {
      Tables.push_back({Match[1] == "MAP", Match[2], {}});
      continue;
    }
    // Rows always go to the table opened last, so a heading must come before the first data line.
    // The reference is taken anew for each line because adding a table can move the earlier ones.
    std::vector<ExpectedRow>& Rows = Tables.back().Rows;
    if (!Tables.back().Map) {
      AddEntries(Line, "", Rows);
      continue;
    }
    // Finds the quote that closes the attribute name. In a line starting "EmbSata": "Off" it is at
    // index 8, so the choices begin at 11, past the quote, colon and blank.
    const std::size_t Colon = Line.find("\": ");
    // An index rather than a reference, since AddEntries appends to the vector and may move its
    // elements.
    const std::size_t First = Rows.size();
    const std::string Choices = Line.substr(Colon + 3);
    for (std::sregex_iterator It(Choices.begin(), Choices.end(), Choice), End; It != End; ++It) {
      AddEntries((*It)[2], (*It)[1], Rows);
    }
    // Only the group's first row gets the name, even when the line lists several match values,
    // just as the exported tables leave the following rows unnamed. The line must therefore have
    // produced at least one row.
    Rows[First].Name = Line.substr(1, Colon - 1);
  }
  return Tables;
}

// Every row of both kinds of table, as transcribed: the named rows, the match values, the
// offsets, sizes and values, in table order.
TEST_F(OverlayTablesTest, EveryRowAsTranscribed) {
  const std::vector<ExpectedTable> Tables = TranscribedTables();
  ASSERT_EQ(Tables.size(), ATTRIBUTE_MAP_TABLE_COUNT + FIXED_VALUE_TABLE_COUNT);
  // One cursor per kind: each heading takes the next table of its own kind, so the file must list
  // each kind in directory order.
  UINTN MapIndex = 0, FixedIndex = 0;
  for (const ExpectedTable& Table : Tables) {
    SCOPED_TRACE((Table.Map ? "attribute map " : "fixed values ") + Table.Structure);
    const SETUP_STRUCTURE* Structure = StructureNamed(Table.Structure.c_str());
    ASSERT_NE(Structure, nullptr);
    std::vector<ExpectedRow> Rows;
    const EFI_GUID* Guid = nullptr;
    if (Table.Map) {
      const ATTRIBUTE_MAP_TABLE& Map = Maps[MapIndex++];
      Guid = Map.Guid;
      for (UINT64 Row = 0; Row < Map.RowCount; Row++) {
        const ATTRIBUTE_MAP_ROW& R = Map.Rows[Row];
        // Narrow turns a null name into an empty one, so the two look alike in this comparison;
        // AttributeMapSpotChecks tests the pointer itself.
        Rows.push_back({Narrow(R.AttributeName), Narrow(R.MatchValue), R.Offset, R.Size, R.Value});
      }
    } else {
      const FIXED_VALUE_TABLE& Values = Fixed[FixedIndex++];
      Guid = Values.Guid;
      for (UINT64 Row = 0; Row < Values.RowCount; Row++) {
        const FIXED_VALUE_ROW& R = Values.Rows[Row];
        Rows.push_back({"", "", R.Offset, R.Size, R.Value});
      }
    }
    ASSERT_NE(Guid, nullptr);
    EXPECT_EQ(std::memcmp(Guid, Structure->Guid, sizeof(EFI_GUID)), 0);
    // Must be fatal, because the loop below uses one index for both vectors.
    ASSERT_EQ(Rows.size(), Table.Rows.size());
    for (std::size_t Row = 0; Row < Rows.size(); Row++) {
      EXPECT_EQ(Rows[Row], Table.Rows[Row]) << "row " << Row << ": offset " << Rows[Row].Offset;
    }
  }
}

// Samples rows where groups and runs begin or end, since a row inserted or lost earlier shifts all
// later ones. In MapIio, the 228 "Enabled" rows fill 12 to 239 and the "Disabled" ones 240 to 467,
// the table's last row.
TEST_F(OverlayTablesTest, AttributeMapSpotChecks) {
  struct {
    UINTN Table;
    UINT64 Row;
    const char* Name; // null for an unnamed row
    const char* Match;
    UINT64 Offset;
    UINT64 Size;
    UINT64 Value;
  } const Cases[] = {
      // clang-format off
      {MapProcessorCore,    0,   "LogicalProc",        "Enabled",      1,     1, 0},
      {MapProcessorCore,    26,  nullptr,              "Auto",         230,   1, 0xFF},
      {MapProcessorCore,    30,  nullptr,              "Disabled",     237,   1, 0},
      {MapSecurity,         6,   "PrmrrSize",          "InvalidSize",  38,    8, 0},
      {MapSecurity,         11,  nullptr,              "4G",           38,    8, 0x100000000},
      {MapSecurity,         18,  nullptr,              "512G",         38,    8, 0x8000000000},
      {MapSecurity,         19,  "PrmSize",            "InvalidSize",  30,    8, 0},
      {MapSecurity,         31,  nullptr,              "512G",         30,    8, 0x8000000000},
      {MapSecurity,         32,  "SgxQos",             "Enabled",      46,    1, 1},
      {MapSecurity,         60,  nullptr,              "Disabled",     121,   1, 0},
      {MapPowerManagement,  0,   "ProcessorEist",      "Enabled",      4,     1, 1},
      {MapPowerManagement,  14,  "ProcC1E",            "Enabled",      59,    1, 1},
      {MapPowerManagement,  26,  nullptr,              "Autonomous",   59,    1, 1},
      {MapPowerManagement,  62,  nullptr,              "Enabled",      22,    1, 1},
      {MapMpLink,           4,   nullptr,              "MaxDataRate",  14,    1, 0x7F},
      {MapMpLink,           28,  "OpportunisticSnoopBroadcast", "Auto", 213, 1, 2},
      {MapMpLink,           32,  nullptr,              "Enabled",      223,   1, 1},
      {MapMpLink,           39,  nullptr,              "Disabled",     224,   1, 0},
      {MapMemory,           0,   "MemRefreshRate",     "2x",           13,    1, 0},
      {MapMemory,           1,   nullptr,              "2x",           11,    1, 1},
      {MapMemory,           2,   "MemPatrolScrub",     "Standard",     8,     1, 2},
      {MapMemory,           41,  nullptr,              "6",            615,   1, 6},
      {MapSetup,            0,   "CpuCrashLogControl", "Disabled",     414,   1, 0},
      {MapSetup,            11,  nullptr,              "Enabled",      420,   1, 1},
      {MapSetup,            15,  nullptr,              "Enabled",      160,   1, 1},
      {MapIio,              0,   "ProcX2Apic",         "Enabled",      18250, 1, 1},
      {MapIio,              11,  nullptr,              "Roll128KCycles", 917, 1, 0xF},
      {MapIio,              12,  "IioPcieDataLinkFeatureExchange", "Enabled", 17753, 1, 1},
      {MapIio,              239, nullptr,              "Enabled",      17980, 1, 1},
      {MapIio,              240, nullptr,              "Disabled",     17753, 1, 0},
      {MapIio,              467, nullptr,              "Disabled",     17980, 1, 0},
      {MapCommonRc,         3,   nullptr,              "MirrorMode",   3,     1, 1},
      {MapPchSetup,         0,   "EmbSata",            "RaidMode",     82,    1, 0},
      {MapPchSetup,         6,   nullptr,              "RaidMode",     402,   1, 1},
      {MapMeRc,             0,   "InBandManageabilityInterface", "Disabled", 7,   1, 1},
      {MapMeRc,             1,   nullptr,                        "Enabled",  7,   1, 0},
      {MapMeRc,             2,   "InBandManageabilityInterface", "Disabled", 112, 1, 1},
      {MapMeRc,             3,   nullptr,                        "Enabled",  112, 1, 0},
      {MapMeRc,             4,   "InBandManageabilityInterface", "Disabled", 113, 1, 1},
      {MapMeRc,             5,   nullptr,                        "Enabled",  113, 1, 0},
      // clang-format on
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("table " + std::to_string(Case.Table) + " row " + std::to_string(Case.Row));
    ASSERT_LT(Case.Row, Maps[Case.Table].RowCount);
    const ATTRIBUTE_MAP_ROW& Row = Maps[Case.Table].Rows[Case.Row];
    // Tests the pointer directly, because after Narrow a null name and an empty string would be
    // equal.
    if (Case.Name == nullptr) {
      EXPECT_EQ(Row.AttributeName, nullptr) << Narrow(Row.AttributeName);
    } else {
      EXPECT_EQ(Narrow(Row.AttributeName), Case.Name);
    }
    EXPECT_EQ(Narrow(Row.MatchValue), Case.Match);
    EXPECT_EQ(Row.Offset, Case.Offset);
    EXPECT_EQ(Row.Size, Case.Size);
    EXPECT_EQ(Row.Value, Case.Value);
  }
}

// Covers first and last rows as well as wider fields, such as the two-byte 0x46F in the last
// memory row. Setup row 28 is the offset 175 row that the last test looks for by offset.
TEST_F(OverlayTablesTest, FixedValueSpotChecks) {
  struct {
    UINTN Table;
    UINT64 Row;
    UINT64 Offset;
    UINT64 Size;
    UINT64 Value;
  } const Cases[] = {
      {FixedProcessorCore, 0, 33, 1, 1},
      {FixedProcessorCore, 4, 36, 1, 0},
      {FixedPowerManagement, 3, 332, 1, 3},
      {FixedMpLink, 3, 51, 2, 5},
      {FixedMemory, 1, 36, 2, 1},
      {FixedMemory, 25, 222, 2, 0x46F},
      {FixedSetup, 0, 253, 1, 0},
      {FixedSetup, 28, 175, 1, 1},
      {FixedSetup, 53, 202, 1, 1},
      {FixedSetup, 59, 223, 4, 0x20},
      {FixedSetup, 63, 218, 4, 0},
      {FixedSetup, 74, 424, 1, 1},
      {FixedIio, 0, 915, 1, 0},
      {FixedIio, 17, 10093, 1, 1},
      {FixedPchSetup, 0, 2744, 1, 0},
      {FixedPchSetup, 12, 2764, 1, 0},
      {FixedPchSetup, 38, 2807, 1, 0},
      {FixedSecurity, 0, 114, 1, 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("table " + std::to_string(Case.Table) + " row " + std::to_string(Case.Row));
    // Stops before the row is read, so a table that became too short fails here instead of being
    // read past its end.
    ASSERT_LT(Case.Row, Fixed[Case.Table].RowCount);
    const FIXED_VALUE_ROW& Row = Fixed[Case.Table].Rows[Case.Row];
    EXPECT_EQ(Row.Offset, Case.Offset);
    EXPECT_EQ(Row.Size, Case.Size);
    EXPECT_EQ(Row.Value, Case.Value);
  }
}

// The generated runs: one one-byte row per offset, ranges in the listed order, and only
// the run's first row may carry a name.
TEST_F(OverlayTablesTest, RunsAreContiguousAndInOrder) {
  using Ranges = std::vector<std::pair<UINT64, UINT64>>;
  // One run of rows with the same value and, in an attribute map, the same match value. Offsets
  // holds ranges with both ends included.
  struct RunCase {
    bool FixedTable;
    UINTN Table;
    UINT64 FirstRow;
    const char* Match; // attribute-map runs only
    Ranges Offsets;
    UINT64 Value;
  };
  const RunCase Cases[] = {
      {false, MapIio, 12, "Enabled", {{17753, 17980}}, 1},
      {false, MapIio, 240, "Disabled", {{17753, 17980}}, 0},
      {false, MapPchSetup, 7, "Off", {{82, 84}, {273, 280}, {97, 104}, {185, 192}}, 0},
      {true, FixedIio, 1, nullptr, {{8204, 8219}}, 1},
      {true, FixedPchSetup, 13, nullptr, {{281, 288}, {105, 112}, {193, 196}}, 1},
  };
  for (const RunCase& Case : Cases) {
    UINT64 Row = Case.FirstRow;
    for (const auto& [First, Last] : Case.Offsets) {
      // Row is not reset between ranges, so they must follow each other without a gap. For
      // PchSetup "Off", 82 to 84 are rows 7 to 9, 273 to 280 rows 10 to 17, 97 to 104 rows 18 to
      // 25, and 185 to 192 rows 26 to 33, the table's end.
      for (UINT64 Offset = First; Offset <= Last; Offset++, Row++) {
        SCOPED_TRACE("table " + std::to_string(Case.Table) + " row " + std::to_string(Row) +
                     " offset " + std::to_string(Offset));
        if (Case.FixedTable) {
          ASSERT_LT(Row, Fixed[Case.Table].RowCount);
          const FIXED_VALUE_ROW& R = Fixed[Case.Table].Rows[Row];
          EXPECT_EQ(R.Offset, Offset);
          EXPECT_EQ(R.Size, 1u);
          EXPECT_EQ(R.Value, Case.Value);
        } else {
          ASSERT_LT(Row, Maps[Case.Table].RowCount);
          const ATTRIBUTE_MAP_ROW& R = Maps[Case.Table].Rows[Row];
          // The first row is exempt because a run may open a group, as MapIio row 12 does, or
          // continue one, as row 240 does. A name further on would start a new group in the middle
          // of the run.
          if (Row != Case.FirstRow) {
            EXPECT_EQ(R.AttributeName, nullptr);
          }
          EXPECT_EQ(Narrow(R.MatchValue), Case.Match);
          EXPECT_EQ(R.Offset, Offset);
          EXPECT_EQ(R.Size, 1u);
          EXPECT_EQ(R.Value, Case.Value);
        }
      }
    }
  }
}

// The engine's "CorrEccSmi" handling picks its row by offset alone, so 175 must occur
// exactly once in the fixed-value tables, in Setup, and start out as 1.
TEST_F(OverlayTablesTest, OffsetOf175OccursOnlyInSetup) {
  const SETUP_STRUCTURE* Setup = StructureNamed("Setup");
  ASSERT_NE(Setup, nullptr);
  // Collects every hit instead of stopping at the first, so that a duplicate in any table makes
  // the count below fail.
  std::vector<std::pair<UINTN, UINT64>> Found;
  for (UINTN Table = 0; Table < FIXED_VALUE_TABLE_COUNT; Table++) {
    for (UINT64 Row = 0; Row < Fixed[Table].RowCount; Row++) {
      // Looks at where a row starts; a wider row that begins lower and reaches over byte 175 does
      // not count.
      if (Fixed[Table].Rows[Row].Offset == 175) {
        Found.emplace_back(Table, Row);
      }
    }
  }
  // Fatal, since the checks below read Found[0].
  ASSERT_EQ(Found.size(), 1u);
  const FIXED_VALUE_TABLE& Table = Fixed[Found[0].first];
  EXPECT_EQ(std::memcmp(Table.Guid, Setup->Guid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Table.Rows[Found[0].second].Value, 1u);
}

} // namespace
