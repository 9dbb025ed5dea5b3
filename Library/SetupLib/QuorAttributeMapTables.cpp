// The attribute-map tables: for each setup structure, the groups of rows that turn the
// value string of one attribute into option bytes. Rows are applied in table order, so a
// later row overrides an earlier one at the same offset.
#include "Guid/SetupVariables.h"
#include "Library/SetupLib/QuorAttributeTables.h"

namespace {

// A run of one-byte rows, one per offset from FirstOffset to LastOffset, all with the
// same MatchValue and Value. Only the run's first row carries its AttributeName.
struct MAP_RUN {
  // A non-null name opens the group of rows for that attribute, and null continues the group
  // opened above. In mPchSetupMapRuns only the first run is named, so the ten runs after it all
  // belong to EmbSata.
  const CHAR16* AttributeName;
  // The value string the rows answer to. It has to be repeated on every run, unlike the name,
  // because one group mixes runs for different strings, such as RaidMode and Off.
  const CHAR16* MatchValue;
  // Byte offset within the setup structure, not an index into a table. It must not exceed
  // LastOffset, since CountRunRows subtracts the two as unsigned numbers and a reversed pair would
  // wrap to a huge count.
  UINT64 FirstOffset;
  // Inclusive, so a run for a single byte repeats the same number: 917 to 917 is one row, and 82
  // to 84 is three.
  UINT64 LastOffset;
  // Written to one byte per row, because ExpandRuns gives its rows a width of 1. It should
  // therefore stay within 0 to 0xFF.
  UINT64 Value;
};

// Wraps the row array in a struct because a C++ function cannot return a built-in array.
// ExpandRuns can hand this back by value during constant evaluation, and users reach the plain
// array through the Row member.
template <UINTN N>
struct MAP_ROWS {
  // N comes from CountRunRows, so the array is filled exactly and has no spare rows and no
  // terminator. Readers rely on the count stored beside the pointer in mAttributeMapTables.
  ATTRIBUTE_MAP_ROW Row[N];
};

// Works out how many rows a run table expands to, so that the result can serve as the size
// argument of ExpandRuns. Taking the array by reference lets the compiler deduce R and keeps the
// function usable in a constant expression. The count and the expansion must follow the same
// inclusive rule, or the size and the contents would disagree.
template <UINTN R>
constexpr UINTN CountRunRows(const MAP_RUN (&Runs)[R]) {
  // Counts rows, not runs: the 14 runs of mSocketIioConfigMapRuns come to 468 rows, 12 from the
  // single-byte runs and 228 from each of the two long ones.
  UINTN Count = 0;
  // The order of runs does not matter for the sum, but ExpandRuns walks them in the same way, and
  // there the order decides which row is applied last.
  for (const MAP_RUN& Run : Runs) {
    // The 1 accounts for the inclusive end: 17753 to 17980 gives 17980 - 17753 + 1 = 228, and
    // 18250 to 18250 gives 1.
    Count += Run.LastOffset - Run.FirstOffset + 1;
  }
  // The value is used as a template argument, so it has to be a compile-time constant. That is why
  // the run tables themselves are constexpr.
  return Count;
}

// Expands runs into rows in run order, offsets ascending within a run.
template <UINTN N, UINTN R>
constexpr MAP_ROWS<N> ExpandRuns(const MAP_RUN (&Runs)[R]) {
  // The braces value-initialise all N rows; before C++20 a constexpr function may not leave a
  // local variable uninitialised. If N were larger than the number of rows produced, the surplus
  // would stay as zeroed rows with a null MatchValue.
  MAP_ROWS<N> Rows{};
  // Next free row, carried across runs and not reset for each one. If N were too small, the write
  // past the array would be rejected during constant evaluation, so the mismatch would stop the
  // build.
  UINTN Index = 0;
  // Keeps the rows in the order the runs are written, which matters because a later row wins at
  // the same offset. For the IIO table the single-byte runs fill rows 0 to 11, the long Enabled
  // run 12 to 239 and the long Disabled run 240 to 467.
  for (const MAP_RUN& Run : Runs) {
    // The comparison is <= to include LastOffset, matching the + 1 in CountRunRows. A LastOffset
    // at the top of the UINT64 range would never end the loop, because the increment would wrap to
    // 0.
    for (UINT64 Offset = Run.FirstOffset; Offset <= Run.LastOffset; Offset++) {
      // The name goes on the first row alone, since repeating it would open a new group for each
      // offset. The Enabled run of IioPcieDataLinkFeatureExchange starts with a named row for
      // 17753, followed by 227 rows with a null name for 17754 to 17980. A run without a name
      // yields null in its first row too and so stays in the current group. The literal 1 is the
      // width in bytes, so wider options need hand-written rows.
      Rows.Row[Index++] = {Offset == Run.FirstOffset ? Run.AttributeName : nullptr, Run.MatchValue,
                           Offset, 1, Run.Value};
    }
  }
  // Both callers store the result in a constexpr variable, so the expansion runs at compile time
  // and no start-up code is needed before the tables can be read. The pointers in the rows refer
  // to string literals, which live as long as the program.
  return Rows;
}

// clang-format off
constexpr ATTRIBUTE_MAP_ROW mSocketProcessorCoreConfigMapRows[] = {
  {u"LogicalProc",           u"Enabled",    1,   1, 0},
  {nullptr,                  u"Disabled",   1,   1, 1},
  {u"ProcVirtualization",    u"Enabled",    2,   1, 1},
  {nullptr,                  u"Disabled",   2,   1, 0},
  {u"HalvoTxt",              u"On",         3,   1, 1},
  {nullptr,                  u"On",         4,   1, 1},
  {nullptr,                  u"Off",        3,   1, 0},
  {nullptr,                  u"Off",        4,   1, 0},
  {u"ProcAdjCacheLine",      u"Enabled",    9,   1, 1},
  {nullptr,                  u"Disabled",   9,   1, 0},
  {u"ProcHwPrefetcher",      u"Enabled",    8,   1, 1},
  {nullptr,                  u"Disabled",   8,   1, 0},
  {u"DcuStreamerPrefetcher", u"Enabled",    10,  1, 1},
  {nullptr,                  u"Disabled",   10,  1, 0},
  {u"DcuIpPrefetcher",       u"Enabled",    11,  1, 1},
  {nullptr,                  u"Disabled",   11,  1, 0},
  {u"ProcX2Apic",            u"Enabled",    14,  1, 1},
  {nullptr,                  u"Disabled",   14,  1, 0},
  {u"L2RfoPrefetch",         u"Enabled",    222, 1, 0},
  {nullptr,                  u"Disabled",   222, 1, 1},
  {u"MadtCoreEnumeration",   u"RoundRobin", 238, 1, 1},
  {nullptr,                  u"Linear",     238, 1, 0},
  {u"ProcAmpPrefetch",       u"Disabled",   232, 1, 0},
  {nullptr,                  u"Enabled",    232, 1, 1},
  {u"ProcHomelessPrefetch",  u"Disabled",   230, 1, 0},
  {nullptr,                  u"Enabled",    230, 1, 1},
  {nullptr,                  u"Auto",       230, 1, 0xFF},
  {u"LlcPrefetch",           u"Enabled",    32,  1, 1},
  {nullptr,                  u"Disabled",   32,  1, 0},
  {u"UMonitor",              u"Enabled",    237, 1, 1},
  {nullptr,                  u"Disabled",   237, 1, 0},
};

// PrmrrSize and PrmSize are the only eight-byte options here. Their values are plain byte counts,
// so 256M is 0x10000000 and 4G is 0x100000000, which no longer fits in 32 bits. PrmSize covers
// bytes 30 to 37 and PrmrrSize 38 to 45, directly below SgxQos at 46, so a wrong width or offset
// would spill into a neighbour. InvalidSize clears all eight bytes. KeySplit stores the number its
// string spells. No two groups share a byte, so the order of groups has no effect in this table.
constexpr ATTRIBUTE_MAP_ROW mSocketSecurityConfigMapRows[] = {
  {u"HalvoSgx",                   u"Off",                         28,  1, 0},
  {nullptr,                       u"On",                          28,  1, 1},
  {u"SgxFactoryReset",            u"Off",                         29,  1, 0},
  {nullptr,                       u"On",                          29,  1, 1},
  {u"SgxPackageInfoInBandAccess", u"Off",                         48,  1, 0},
  {nullptr,                       u"On",                          48,  1, 1},
  {u"PrmrrSize",                  u"InvalidSize",                 38,  8, 0},
  {nullptr,                       u"256M",                        38,  8, 0x10000000},
  {nullptr,                       u"512M",                        38,  8, 0x20000000},
  {nullptr,                       u"1G",                          38,  8, 0x40000000},
  {nullptr,                       u"2G",                          38,  8, 0x80000000},
  {nullptr,                       u"4G",                          38,  8, 0x100000000},
  {nullptr,                       u"8G",                          38,  8, 0x200000000},
  {nullptr,                       u"16G",                         38,  8, 0x400000000},
  {nullptr,                       u"32G",                         38,  8, 0x800000000},
  {nullptr,                       u"64G",                         38,  8, 0x1000000000},
  {nullptr,                       u"128G",                        38,  8, 0x2000000000},
  {nullptr,                       u"256G",                        38,  8, 0x4000000000},
  {nullptr,                       u"512G",                        38,  8, 0x8000000000},
  {u"PrmSize",                    u"InvalidSize",                 30,  8, 0},
  {nullptr,                       u"256M",                        30,  8, 0x10000000},
  {nullptr,                       u"512M",                        30,  8, 0x20000000},
  {nullptr,                       u"1G",                          30,  8, 0x40000000},
  {nullptr,                       u"2G",                          30,  8, 0x80000000},
  {nullptr,                       u"4G",                          30,  8, 0x100000000},
  {nullptr,                       u"8G",                          30,  8, 0x200000000},
  {nullptr,                       u"16G",                         30,  8, 0x400000000},
  {nullptr,                       u"32G",                         30,  8, 0x800000000},
  {nullptr,                       u"64G",                         30,  8, 0x1000000000},
  {nullptr,                       u"128G",                        30,  8, 0x2000000000},
  {nullptr,                       u"256G",                        30,  8, 0x4000000000},
  {nullptr,                       u"512G",                        30,  8, 0x8000000000},
  {u"SgxQos",                     u"Enabled",                     46,  1, 1},
  {nullptr,                       u"Disabled",                    46,  1, 0},
  {u"EpochUpdate",                u"Activated",                   49,  1, 0},
  {nullptr,                       u"ChangeToNewRandomOwnerEpoch", 49,  1, 1},
  {nullptr,                       u"UserManualEpoch",             49,  1, 2},
  {u"SgxLeWr",                    u"Disabled",                    66,  1, 0},
  {nullptr,                       u"Enabled",                     66,  1, 1},
  {u"SgxAutoRegistrationAgent",   u"Disabled",                    47,  1, 0},
  {nullptr,                       u"Enabled",                     47,  1, 1},
  {u"EnableTme",                  u"Enabled",                     0,   1, 1},
  {nullptr,                       u"Disabled",                    0,   1, 0},
  {u"EnableMkTme",                u"Enabled",                     5,   1, 1},
  {nullptr,                       u"Disabled",                    5,   1, 0},
  {u"GlbMemIntegrity",            u"Enabled",                     6,   1, 1},
  {nullptr,                       u"Disabled",                    6,   1, 0},
  {u"EnableTmeBypass",            u"Enabled",                     1,   1, 1},
  {nullptr,                       u"Disabled",                    1,   1, 0},
  {u"EnableTdx",                  u"Enabled",                     111, 1, 1},
  {nullptr,                       u"Disabled",                    111, 1, 0},
  {u"KeySplit",                   u"1",                           112, 1, 1},
  {nullptr,                       u"2",                           112, 1, 2},
  {nullptr,                       u"3",                           112, 1, 3},
  {nullptr,                       u"4",                           112, 1, 4},
  {nullptr,                       u"5",                           112, 1, 5},
  {nullptr,                       u"6",                           112, 1, 6},
  {u"EnableTdxSeamldr",           u"Enabled",                     130, 1, 1},
  {nullptr,                       u"Disabled",                    130, 1, 0},
  {u"InFieldScan",                u"Enabled",                     121, 1, 1},
  {nullptr,                       u"Disabled",                    121, 1, 0},
};

// Group order matters here: ProcCStates must stay after ProcC1E, because its Autonomous value also
// writes byte 59. With ProcC1E Disabled and ProcCStates Autonomous, byte 59 first becomes 0 and
// then 1. Enabled writes the same 0xFF to 58 and 55 but leaves 59 alone. Several options are
// inverted, such as EnergyEfficientTurbo and DynamicL1, where Enabled stores 0. OptimizedPowerMode
// sets bytes 412 and 130 to opposite values. ProcessorGpssTimer stores the microseconds divided by
// ten, so 500us gives 0x32, or 50.
constexpr ATTRIBUTE_MAP_ROW mSocketPowerManagementConfigMapRows[] = {
  {u"ProcessorEist",             u"Enabled",      4,   1, 1},
  {nullptr,                      u"Disabled",     4,   1, 0},
  {u"ProcAvxP1",                 u"Normal",       14,  1, 0},
  {nullptr,                      u"Level1",       14,  1, 1},
  {nullptr,                      u"Level2",       14,  1, 2},
  {u"ProcIssSetting",            u"IssOp1",       6,   1, 0},
  {nullptr,                      u"IssOp2",       6,   1, 3},
  {nullptr,                      u"IssOp3",       6,   1, 4},
  {u"DynamicIss",                u"Enabled",      7,   1, 1},
  {nullptr,                      u"Disabled",     7,   1, 0},
  {u"ProcessorActivePbf",        u"Enabled",      26,  1, 1},
  {nullptr,                      u"Disabled",     26,  1, 0},
  {u"ProcessorSstCpSetting",     u"Enabled",      23,  1, 1},
  {nullptr,                      u"Disabled",     23,  1, 0},
  {u"ProcC1E",                   u"Enabled",      59,  1, 1},
  {nullptr,                      u"Disabled",     59,  1, 0},
  {u"OptimizedPowerMode",        u"Enabled",      412, 1, 1},
  {nullptr,                      u"Enabled",      130, 1, 0},
  {nullptr,                      u"Disabled",     412, 1, 0},
  {nullptr,                      u"Disabled",     130, 1, 1},
  {u"ProcCStates",               u"Enabled",      58,  1, 0xFF},
  {nullptr,                      u"Enabled",      55,  1, 0xFF},
  {nullptr,                      u"Disabled",     58,  1, 0},
  {nullptr,                      u"Disabled",     55,  1, 0},
  {nullptr,                      u"Autonomous",   58,  1, 0xFF},
  {nullptr,                      u"Autonomous",   55,  1, 0xFF},
  {nullptr,                      u"Autonomous",   59,  1, 1},
  {u"AvxIccpPreGrantLicense",    u"Enabled",      35,  1, 1},
  {nullptr,                      u"Disabled",     35,  1, 0},
  {u"AvxIccpPreGrantLevel",      u"IccpHeavy128", 36,  1, 1},
  {nullptr,                      u"IccpLight256", 36,  1, 2},
  {nullptr,                      u"IccpHeavy256", 36,  1, 3},
  {nullptr,                      u"IccpLight512", 36,  1, 4},
  {nullptr,                      u"IccpHeavy512", 36,  1, 5},
  {u"MonitorMwait",              u"Enabled",      63,  1, 1},
  {nullptr,                      u"Disabled",     63,  1, 0},
  {u"ProcTurboMode",             u"Enabled",      28,  1, 1},
  {nullptr,                      u"Disabled",     28,  1, 0},
  {u"EnergyEfficientTurbo",      u"Enabled",      84,  1, 0},
  {nullptr,                      u"Disabled",     84,  1, 1},
  {u"ProcessorGpssTimer",        u"0us",          5,   1, 0},
  {nullptr,                      u"50us",         5,   1, 5},
  {nullptr,                      u"500us",        5,   1, 0x32},
  {u"ProcessorC1AutoDemotion",   u"Disabled",     61,  1, 0},
  {nullptr,                      u"Enabled",      61,  1, 1},
  {u"ProcessorC1AutoUnDemotion", u"Disabled",     62,  1, 0},
  {nullptr,                      u"Enabled",      62,  1, 1},
  {u"OsAcpiCx",                  u"OsCxC2",       60,  1, 0},
  {nullptr,                      u"OsCxC3",       60,  1, 1},
  {u"WorkloadConfiguration",     u"Balance",      89,  1, 0},
  {nullptr,                      u"IoSensitive",  89,  1, 2},
  {u"DynamicL1",                 u"Disabled",     54,  1, 1},
  {nullptr,                      u"Enabled",      54,  1, 0},
  {u"UncoreFrequency",           u"MaxUFS",       1,   1, 0},
  {nullptr,                      u"DynamicUFS",   1,   1, 1},
  {u"ProcUncoreFreqRapl",        u"Disabled",     0,   1, 0},
  {nullptr,                      u"Enabled",      0,   1, 1},
  {u"PwrPerfSwitch",             u"Disabled",     88,  1, 0},
  {nullptr,                      u"Enabled",      88,  1, 1},
  {u"ProcessorApsRocketing",     u"Disabled",     21,  1, 0},
  {nullptr,                      u"Enabled",      21,  1, 1},
  {u"ProcessorScalability",      u"Disabled",     22,  1, 0},
  {nullptr,                      u"Enabled",      22,  1, 1},
};

// Some settings fan out to several bytes, and each string needs a row for every one of them.
// Upi3LinkCtrl writes four bytes 12 apart, from 266 to 302, and is inverted: Disabled stores 1.
// OpportunisticSnoopBroadcast writes 213, 222, 223 and 224; the row order differs between its
// strings without effect, since each offset occurs once per string. The stored number for Enabled
// is not uniform: UpiPrefetch uses 1, while XptPrefetch and CpuInterconnectBusLinkPower use 2.
constexpr ATTRIBUTE_MAP_ROW mSocketMpLinkConfigMapRows[] = {
  {u"CpuInterconnectBusSpeed",     u"12GTps",      14,  1, 0},
  {nullptr,                        u"14GTps",      14,  1, 1},
  {nullptr,                        u"16GTps",      14,  1, 2},
  {nullptr,                        u"20GTps",      14,  1, 3},
  {nullptr,                        u"MaxDataRate", 14,  1, 0x7F},
  {u"CpuInterconnectBusLinkPower", u"Enabled",     15,  1, 2},
  {nullptr,                        u"Enabled",     16,  1, 2},
  {nullptr,                        u"Disabled",    15,  1, 0},
  {nullptr,                        u"Disabled",    16,  1, 0},
  {u"UpiPrefetch",                 u"Enabled",     28,  1, 1},
  {nullptr,                        u"Disabled",    28,  1, 0},
  {u"XptPrefetch",                 u"Enabled",     27,  1, 2},
  {nullptr,                        u"Disabled",    27,  1, 0},
  {u"SubNumaCluster",              u"2-Way",       24,  1, 2},
  {nullptr,                        u"4-Way",       24,  1, 4},
  {nullptr,                        u"Disabled",    24,  1, 0},
  {u"DirectoryMode",               u"Enabled",     26,  1, 1},
  {nullptr,                        u"Disabled",    26,  1, 0},
  {u"CpuPaLimit",                  u"Enabled",     55,  1, 1},
  {nullptr,                        u"Disabled",    55,  1, 0},
  {u"Upi3LinkCtrl",                u"Disabled",    266, 1, 1},
  {nullptr,                        u"Disabled",    278, 1, 1},
  {nullptr,                        u"Disabled",    290, 1, 1},
  {nullptr,                        u"Disabled",    302, 1, 1},
  {nullptr,                        u"Enabled",     266, 1, 0},
  {nullptr,                        u"Enabled",     278, 1, 0},
  {nullptr,                        u"Enabled",     290, 1, 0},
  {nullptr,                        u"Enabled",     302, 1, 0},
  {u"OpportunisticSnoopBroadcast", u"Auto",        213, 1, 2},
  {nullptr,                        u"Auto",        224, 1, 2},
  {nullptr,                        u"Auto",        223, 1, 2},
  {nullptr,                        u"Auto",        222, 1, 2},
  {nullptr,                        u"Enabled",     223, 1, 1},
  {nullptr,                        u"Enabled",     222, 1, 1},
  {nullptr,                        u"Enabled",     213, 1, 1},
  {nullptr,                        u"Enabled",     224, 1, 1},
  {nullptr,                        u"Disabled",    213, 1, 0},
  {nullptr,                        u"Disabled",    222, 1, 0},
  {nullptr,                        u"Disabled",    223, 1, 0},
  {nullptr,                        u"Disabled",    224, 1, 0},
};

// A string may touch fewer bytes than its siblings, and the untouched bytes keep what they held.
// MemPatrolScrub Disabled clears byte 8 but not 10, and MemOpMode writes byte 20 only for the two
// fault-resilient modes, where it tells them apart. MirrorMode and OptimizerMode have identical
// rows here; they differ only in mSocketCommonRcConfigMapRows, at offset 3, so a change to
// MemOpMode has to consider both tables. MemRefreshRate has rows for 2x alone. The MemFrequency
// codes rise by one per 400 MHz, from 0x1C at 4400MHz to 0x1E at 5200MHz.
constexpr ATTRIBUTE_MAP_ROW mSocketMemoryConfigMapRows[] = {
  {u"MemRefreshRate",          u"2x",                     13,  1, 0},
  {nullptr,                    u"2x",                     11,  1, 1},
  {u"MemPatrolScrub",          u"Standard",               8,   1, 2},
  {nullptr,                    u"Standard",               10,  1, 0x18},
  {nullptr,                    u"Extended",               8,   1, 2},
  {nullptr,                    u"Extended",               10,  1, 4},
  {nullptr,                    u"Disabled",               8,   1, 0},
  {u"PagingPolicy",            u"PagingClosed",           7,   1, 1},
  {nullptr,                    u"PagingAdaptive",         7,   1, 2},
  {u"MemOpMode",               u"OptimizerMode",          384, 1, 0},
  {nullptr,                    u"OptimizerMode",          19,  1, 0},
  {nullptr,                    u"MirrorMode",             384, 1, 0},
  {nullptr,                    u"MirrorMode",             19,  1, 0},
  {nullptr,                    u"FaultResilientMode",     384, 1, 0},
  {nullptr,                    u"FaultResilientMode",     19,  1, 1},
  {nullptr,                    u"FaultResilientMode",     20,  1, 0},
  {nullptr,                    u"NUMAFaultResilientMode", 384, 1, 0},
  {nullptr,                    u"NUMAFaultResilientMode", 19,  1, 1},
  {nullptr,                    u"NUMAFaultResilientMode", 20,  1, 1},
  {u"MemFrequency",            u"MaxPerf",                221, 1, 0},
  {nullptr,                    u"5200MHz",                221, 1, 0x1E},
  {nullptr,                    u"4800MHz",                221, 1, 0x1D},
  {nullptr,                    u"4400MHz",                221, 1, 0x1C},
  {nullptr,                    u"MaxReliability",         221, 1, 0x19},
  {u"MemoryTraining",          u"MemoryTrainingFast",     192, 1, 1},
  {nullptr,                    u"MemoryTrainingOnce",     192, 1, 0},
  {nullptr,                    u"MemoryTrainingEnable",   192, 1, 0},
  {u"PmCRQoS",                 u"NvmQosDisable",          635, 1, 0},
  {nullptr,                    u"NvmQosProfile1",         635, 1, 1},
  {u"PmNVMPerformanceSetting", u"PmBWOptimized",          409, 1, 0},
  {nullptr,                    u"PmBalancedProfile",      409, 1, 2},
  {u"NGNFactoryResetClear",    u"Disabled",               650, 1, 0},
  {nullptr,                    u"Enabled",                650, 1, 1},
  {u"AdddcSetting",            u"Enabled",                46,  1, 1},
  {nullptr,                    u"Disabled",               46,  1, 0},
  {u"FastGoConfig",            u"0",                      615, 1, 0},
  {nullptr,                    u"1",                      615, 1, 1},
  {nullptr,                    u"2",                      615, 1, 2},
  {nullptr,                    u"3",                      615, 1, 3},
  {nullptr,                    u"4",                      615, 1, 4},
  {nullptr,                    u"5",                      615, 1, 5},
  {nullptr,                    u"6",                      615, 1, 6},
};

// CpuCrashLogControl drives six bytes, and offset 418 in their midst is deliberately absent from
// the rows. Bytes 414 and 420 follow the setting, 415 to 417 are its inverse, and 419 is cleared
// for both strings. Enabled thus gives 1, 0, 0, 0 at 414 to 417, then 0 at 419 and 1 at 420.
constexpr ATTRIBUTE_MAP_ROW mSetupMapRows[] = {
  {u"CpuCrashLogControl", u"Disabled", 414,  1, 0},
  {nullptr,               u"Disabled", 415,  1, 1},
  {nullptr,               u"Disabled", 416,  1, 1},
  {nullptr,               u"Disabled", 417,  1, 1},
  {nullptr,               u"Disabled", 419,  1, 0},
  {nullptr,               u"Disabled", 420,  1, 0},
  {nullptr,               u"Enabled",  414,  1, 1},
  {nullptr,               u"Enabled",  415,  1, 0},
  {nullptr,               u"Enabled",  416,  1, 0},
  {nullptr,               u"Enabled",  417,  1, 0},
  {nullptr,               u"Enabled",  419,  1, 0},
  {nullptr,               u"Enabled",  420,  1, 1},
  {u"PcieResizBar",       u"Enabled",  1103, 1, 1},
  {nullptr,               u"Disabled", 1103, 1, 0},
  {u"LmceEn",             u"Disabled", 160,  1, 0},
  {nullptr,               u"Enabled",  160,  1, 1},
};

// The data-link feature exchange setting has one byte per root port, 17753 to 17980.
constexpr MAP_RUN mSocketIioConfigMapRuns[] = {
  {u"ProcX2Apic",                     u"Enabled",        18250, 18250, 1},
  {nullptr,                           u"Disabled",       18250, 18250, 0},
  {u"SnoopHldOff",                    u"Roll256Cycles",  917,   917,   6},
  {nullptr,                           u"Roll512Cycles",  917,   917,   7},
  {nullptr,                           u"Roll1KCycles",   917,   917,   8},
  {nullptr,                           u"Roll2KCycles",   917,   917,   9},
  {nullptr,                           u"Roll4KCycles",   917,   917,   0xA},
  {nullptr,                           u"Roll8KCycles",   917,   917,   0xB},
  {nullptr,                           u"Roll16KCycles",  917,   917,   0xC},
  {nullptr,                           u"Roll32KCycles",  917,   917,   0xD},
  {nullptr,                           u"Roll64KCycles",  917,   917,   0xE},
  {nullptr,                           u"Roll128KCycles", 917,   917,   0xF},
  {u"IioPcieDataLinkFeatureExchange", u"Enabled",        17753, 17980, 1},
  {nullptr,                           u"Disabled",       17753, 17980, 0},
};

// All the runs form one EmbSata group with two known strings, and any other string matches no row.
// RaidMode clears byte 82 and sets six others one by one. Off clears bytes 82 to 84 and three
// blocks of eight, at 97, 185 and 273, but does not touch the bytes RaidMode sets to 1.
constexpr MAP_RUN mPchSetupMapRuns[] = {
  {u"EmbSata", u"RaidMode", 82,  82,  0},
  {nullptr,    u"RaidMode", 85,  85,  1},
  {nullptr,    u"RaidMode", 86,  86,  1},
  {nullptr,    u"RaidMode", 87,  87,  1},
  {nullptr,    u"RaidMode", 400, 400, 1},
  {nullptr,    u"RaidMode", 401, 401, 1},
  {nullptr,    u"RaidMode", 402, 402, 1},
  {nullptr,    u"Off",      82,  84,  0},
  {nullptr,    u"Off",      273, 280, 0},
  {nullptr,    u"Off",      97,  104, 0},
  {nullptr,    u"Off",      185, 192, 0},
};
// clang-format on

constexpr auto mSocketIioConfigMapRows =
    ExpandRuns<CountRunRows(mSocketIioConfigMapRuns)>(mSocketIioConfigMapRuns);
// The run table is named twice, once to size the result and once to fill it, and both must be the
// same table. Here the 7 RaidMode runs give one row each and the 4 Off runs give 3 + 8 + 8 + 8 =
// 27, so the type is MAP_ROWS<34>.
constexpr auto mPchSetupMapRows = ExpandRuns<CountRunRows(mPchSetupMapRuns)>(mPchSetupMapRuns);

// clang-format off
constexpr ATTRIBUTE_MAP_ROW mSocketCommonRcConfigMapRows[] = {
  {u"NodeInterleave", u"Enabled",                1, 1, 0},
  {nullptr,           u"Disabled",               1, 1, 1},
  {u"MemOpMode",      u"OptimizerMode",          3, 1, 0},
  {nullptr,           u"MirrorMode",             3, 1, 1},
  {nullptr,           u"FaultResilientMode",     3, 1, 0},
  {nullptr,           u"NUMAFaultResilientMode", 3, 1, 0},
};

// The manageability interface setting is mirrored into three bytes, one group each.
constexpr ATTRIBUTE_MAP_ROW mMeRcConfigurationMapRows[] = {
  {u"InBandManageabilityInterface", u"Disabled", 7,   1, 1},
  {nullptr,                         u"Enabled",  7,   1, 0},
  {u"InBandManageabilityInterface", u"Disabled", 112, 1, 1},
  {nullptr,                         u"Enabled",  112, 1, 0},
  {u"InBandManageabilityInterface", u"Disabled", 113, 1, 1},
  {nullptr,                         u"Enabled",  113, 1, 0},
};
// clang-format on

} // namespace

extern "C" {
// Ties each row table to the GUID of the setup structure its offsets refer to. The pointer and
// ARRAY_SIZE in an entry must name the same table, as the count is the only mark of its end. The
// two expanded tables go in through their Row member. ATTRIBUTE_MAP_TABLE_COUNT has to match the
// ten entries: with a smaller value the build fails, and with a larger one the extra entries hold
// null pointers. An attribute may appear under several structures, as ProcX2Apic does at offset 14
// of the processor core structure and at 18250 of the IIO one.
constexpr ATTRIBUTE_MAP_TABLE mAttributeMapTables[ATTRIBUTE_MAP_TABLE_COUNT] = {
    {&gEfiSocketProcessorCoreVarGuid, mSocketProcessorCoreConfigMapRows,
     ARRAY_SIZE(mSocketProcessorCoreConfigMapRows)},
    {&gEfiSocketSecurityVariableGuid, mSocketSecurityConfigMapRows,
     ARRAY_SIZE(mSocketSecurityConfigMapRows)},
    {&gEfiSocketPowermanagementVarGuid, mSocketPowerManagementConfigMapRows,
     ARRAY_SIZE(mSocketPowerManagementConfigMapRows)},
    {&gEfiSocketMpLinkVariableGuid, mSocketMpLinkConfigMapRows,
     ARRAY_SIZE(mSocketMpLinkConfigMapRows)},
    {&gEfiSocketMemoryVariableGuid, mSocketMemoryConfigMapRows,
     ARRAY_SIZE(mSocketMemoryConfigMapRows)},
    {&gEfiSetupVariableGuid, mSetupMapRows, ARRAY_SIZE(mSetupMapRows)},
    {&gEfiSocketIioVariableGuid, mSocketIioConfigMapRows.Row,
     ARRAY_SIZE(mSocketIioConfigMapRows.Row)},
    {&gEfiSocketCommonRcVariableGuid, mSocketCommonRcConfigMapRows,
     ARRAY_SIZE(mSocketCommonRcConfigMapRows)},
    {&gPchSetupVariableGuid, mPchSetupMapRows.Row, ARRAY_SIZE(mPchSetupMapRows.Row)},
    {&gEfiMeRcVariableGuid, mMeRcConfigurationMapRows, ARRAY_SIZE(mMeRcConfigurationMapRows)},
};
}
