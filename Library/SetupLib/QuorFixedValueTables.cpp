// The fixed-value tables: bytes the overlay writes into a setup structure at every pass,
// whatever the attributes say. The rows are writable because the engine clears the Value
// of the Setup row at offset 175 once "CorrEccSmi" has been seen as "Disabled".
#include "Guid/SetupVariables.h"
#include "Library/SetupLib/QuorAttributeTables.h"

namespace {

// A run of one-byte rows, one per offset from FirstOffset to LastOffset, all writing Value.
struct FIXED_RUN {
  UINT64 FirstOffset;
  // Inclusive, so a single byte has both offsets equal. It must not be below FirstOffset, because
  // the row count is an unsigned subtraction.
  UINT64 LastOffset;
  UINT64 Value;
};

// A C++ function cannot return a bare array, so the rows travel inside this struct; the table
// directory points at its Row member.
template <UINTN N>
struct FIXED_ROWS {
  FIXED_VALUE_ROW Row[N];
};

// Evaluated at compile time to give ExpandRuns its N, so the array size follows the runs when they
// are edited.
template <UINTN R>
constexpr UINTN CountRunRows(const FIXED_RUN (&Runs)[R]) {
  UINTN Count = 0;
  for (const FIXED_RUN& Run : Runs) {
    // The + 1 counts the last offset too: {8204, 8219, 1} gives 16 rows, and {915, 915, 0} gives
    // one.
    Count += Run.LastOffset - Run.FirstOffset + 1;
  }
  return Count;
}

// Expands runs into rows in run order, offsets ascending within a run.
template <UINTN N, UINTN R>
constexpr FIXED_ROWS<N> ExpandRuns(const FIXED_RUN (&Runs)[R]) {
  // N must equal the runs' total. A larger N would leave zeroed rows at the end, and a smaller one
  // would index past the array, which constant evaluation rejects.
  FIXED_ROWS<N> Rows{};
  UINTN Index = 0;
  for (const FIXED_RUN& Run : Runs) {
    for (UINT64 Offset = Run.FirstOffset; Offset <= Run.LastOffset; Offset++) {
      Rows.Row[Index++] = {Offset, 1, Run.Value};
    }
  }
  return Rows;
}

// clang-format off
constinit FIXED_VALUE_ROW mSocketProcessorCoreConfigFixedRows[] = {
  {33, 1, 1}, {225, 1, 1}, {227, 1, 1}, {150, 1, 1}, {36, 1, 0},
};

constinit FIXED_VALUE_ROW mSocketPowerManagementConfigFixedRows[] = {
  {15, 1, 0}, {16, 1, 0}, {331, 1, 0}, {332, 1, 3},
};

// Row {51, 2, 5} is little-endian: 5 goes to offset 51 and 0 to offset 52.
constinit FIXED_VALUE_ROW mSocketMpLinkConfigFixedRows[] = {
  {17, 1, 1}, {19, 1, 0}, {20, 1, 0}, {51, 2, 5},
};

// The two-byte row {222, 2, 0x46F} writes 0x6F at 222 and 0x04 at 223.
constinit FIXED_VALUE_ROW mSocketMemoryConfigFixedRows[] = {
  {59,  1, 1}, {36,  2, 1}, {35,  1, 0}, {616, 1, 1}, {447, 1, 1}, {448, 1, 1}, {449, 1, 1},
  {9,   1, 2}, {435, 1, 0}, {686, 1, 0}, {63,  1, 0}, {411, 1, 0}, {410, 1, 0}, {193, 1, 0},
  {377, 1, 1}, {612, 1, 2}, {728, 1, 2}, {64,  1, 1}, {401, 1, 1}, {415, 1, 0}, {277, 1, 0},
  {441, 1, 0}, {736, 1, 0}, {390, 1, 1}, {889, 1, 1}, {222, 2, 0x46F},
};

// Rows are applied in order, so for a repeated offset the last one wins; both rows for 202 write
// 1. The engine recognises the "CorrEccSmi" row by offset 175 alone, in whichever table it is
// walking, so that offset must stay unique to this row. Four-byte rows cover their neighbours:
// {223, 4, 0x20} fills 223 to 226.
constinit FIXED_VALUE_ROW mSetupFixedRows[] = {
  {253, 1, 0}, {101, 1, 1}, {139, 1, 1}, {140, 1, 3}, {142, 1, 0}, {144, 1, 0},
  {141, 1, 1}, {145, 1, 1}, {146, 1, 0}, {147, 1, 0}, {430, 1, 1}, {429, 1, 0},
  {148, 1, 1}, {150, 1, 2}, {156, 1, 2}, {153, 1, 0}, {157, 1, 1}, {158, 1, 1},
  {159, 1, 1}, {163, 1, 1}, {164, 1, 1}, {165, 1, 1}, {166, 1, 1}, {169, 1, 1},
  {237, 1, 1}, {170, 1, 1}, {174, 1, 1}, {172, 1, 0}, {175, 1, 1}, {250, 1, 0},
  {251, 1, 0}, {252, 1, 0}, {176, 1, 1}, {178, 1, 1}, {179, 1, 1}, {180, 1, 1},
  {181, 1, 1}, {182, 1, 1}, {183, 1, 1}, {185, 1, 0}, {184, 1, 1}, {187, 1, 1},
  {189, 1, 0}, {195, 1, 1}, {196, 1, 0}, {201, 1, 1}, {202, 1, 1}, {203, 1, 1},
  {204, 1, 1}, {205, 1, 1}, {213, 1, 1}, {206, 1, 1}, {207, 1, 1}, {202, 1, 1},
  {197, 1, 0}, {199, 1, 1}, {198, 1, 0}, {214, 1, 1}, {222, 1, 1}, {223, 4, 0x20},
  {215, 1, 1}, {216, 1, 1}, {217, 1, 0}, {218, 4, 0}, {227, 1, 1}, {228, 1, 0},
  {229, 1, 1}, {230, 1, 1}, {233, 1, 1}, {232, 1, 1}, {231, 1, 0}, {421, 1, 1},
  {422, 1, 0}, {423, 1, 0}, {424, 1, 1},
};

constexpr FIXED_RUN mSocketIioConfigFixedRuns[] = {
  {915, 915, 0}, {8204, 8219, 1}, {10093, 10093, 1},
};

// These 22 runs expand to 39 rows: 19 single bytes, two runs of eight and one of four.
constexpr FIXED_RUN mPchSetupFixedRuns[] = {
  {2744, 2744, 0}, {2746, 2746, 0}, {2754, 2754, 0}, {2755, 2755, 0}, {10, 10, 0},
  {12, 12, 0}, {24, 24, 0}, {25, 25, 0}, {11, 11, 0}, {2756, 2756, 0}, {2763, 2763, 0},
  {2757, 2757, 0}, {2764, 2764, 0}, {281, 288, 1}, {105, 112, 1}, {193, 196, 1},
  {18, 18, 1}, {20, 20, 0}, {2671, 2671, 1}, {636, 636, 2}, {79, 79, 1}, {2807, 2807, 0},
};

constinit FIXED_VALUE_ROW mSocketSecurityConfigFixedRows[] = {
  {114, 1, 0},
};
// clang-format on

constinit auto mSocketIioConfigFixedRows =
    ExpandRuns<CountRunRows(mSocketIioConfigFixedRuns)>(mSocketIioConfigFixedRuns);
// Built at compile time but left non-const, because the directory holds pointers to writable rows.
constinit auto mPchSetupFixedRows =
    ExpandRuns<CountRunRows(mPchSetupFixedRuns)>(mPchSetupFixedRuns);

} // namespace

extern "C" {
// The engine stops at the first matching GUID, so a structure's rows must all sit under one entry.
// This step runs first in the pass, so later steps that write the same offset override these
// values.
constinit FIXED_VALUE_TABLE mFixedValueTables[FIXED_VALUE_TABLE_COUNT] = {
    {&gEfiSocketProcessorCoreVarGuid, mSocketProcessorCoreConfigFixedRows,
     ARRAY_SIZE(mSocketProcessorCoreConfigFixedRows)},
    {&gEfiSocketPowermanagementVarGuid, mSocketPowerManagementConfigFixedRows,
     ARRAY_SIZE(mSocketPowerManagementConfigFixedRows)},
    {&gEfiSocketMpLinkVariableGuid, mSocketMpLinkConfigFixedRows,
     ARRAY_SIZE(mSocketMpLinkConfigFixedRows)},
    {&gEfiSocketMemoryVariableGuid, mSocketMemoryConfigFixedRows,
     ARRAY_SIZE(mSocketMemoryConfigFixedRows)},
    {&gEfiSetupVariableGuid, mSetupFixedRows, ARRAY_SIZE(mSetupFixedRows)},
    {&gEfiSocketIioVariableGuid, mSocketIioConfigFixedRows.Row,
     ARRAY_SIZE(mSocketIioConfigFixedRows.Row)},
    {&gPchSetupVariableGuid, mPchSetupFixedRows.Row, ARRAY_SIZE(mPchSetupFixedRows.Row)},
    {&gEfiSocketSecurityVariableGuid, mSocketSecurityConfigFixedRows,
     ARRAY_SIZE(mSocketSecurityConfigFixedRows)},
};
}
