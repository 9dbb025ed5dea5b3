// Overlay rules that arm the memory tests of SocketMemoryConfig: the factory test, the
// factory HBM test and the ranks the memory health check lists, with the dump of that list.
#include "Guid/SetupVariables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/SetupOptions.h"

namespace {

// AdvMemTestOptions when a factory or health-check memory test is requested.
constexpr UINT32 ADV_MEM_TEST_OPTIONS_ENABLED = 0x70000;
// A rank-list entry that names no rank.
constexpr UINT32 ADV_MEM_TEST_RANK_EMPTY = 0xFFFFFFFF;

// One attribute per rank-list entry, in entry order.
constexpr const CHAR16* mMemHealthCheckOptionNames[MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES] = {
    u"QuorMemHealthCheckOption00", u"QuorMemHealthCheckOption01", u"QuorMemHealthCheckOption02",
    u"QuorMemHealthCheckOption03", u"QuorMemHealthCheckOption04", u"QuorMemHealthCheckOption05",
    u"QuorMemHealthCheckOption06", u"QuorMemHealthCheckOption07",
};

// A one-byte count attribute; the count stays 0 when the read fails.
EFI_STATUS ReadCount(const CHAR16* Name, UINT8* Count) {
  UINT16 Size = sizeof(*Count);
  *Count = 0;
  return GetAttributeRaw(Name, Count, &Size);
}

constexpr SETUP_OPTION RankListEntry(UINTN Index) {
  return SetupOptionEntry(MEM_ADV_MEM_TEST_RANK_LIST, Index);
}

// The fields of a rank-list entry.
UINT32 RankField(UINT32 Entry, UINTN Shift) {
  return (Entry >> Shift) & 0xF;
}

} // namespace

extern "C" {

EFI_STATUS EFIAPI ApplyFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", "ApplyFactoryMemTestSettings"));
  WriteSetupOption(Data, MEM_ADV_MEM_TEST_OPTIONS, 0);
  UINT8 Count = 0;
  EFI_STATUS Status = ReadCount(u"QuorFactoryMemTestCount", &Count);
  DEBUG((DEBUG_INFO, "%a: Factory Memory Test count=%d 0x%X, Status = %r\n",
         "ApplyFactoryMemTestSettings", Count, Count, Status));
  if (!EFI_ERROR(Status)) {
    if (IsAttributeValue(u"QuorFactoryMemTestEnable", u"Enabled")) {
      WriteSetupOption(Data, MEM_ADV_MEM_TEST_OPTIONS, ADV_MEM_TEST_OPTIONS_ENABLED);
      WriteSetupOption(Data, MEM_FACTORY_MEM_TEST_FLAG, 1);
    }
    DEBUG((DEBUG_INFO, "%a(): AdvMemTestOptions = 0x%X\n", "ApplyFactoryMemTestSettings",
           static_cast<UINT32>(ReadSetupOption(Data, MEM_ADV_MEM_TEST_OPTIONS))));
  }
  DEBUG((DEBUG_INFO, "%a(): END\n", "ApplyFactoryMemTestSettings"));
  return Status;
}

// HBM presence is asked at every call, whatever structure is read. HbmMemTest is only
// ever set, never cleared.
EFI_STATUS EFIAPI ApplyHbmFactoryMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (IsHbmPresent() == 0) {
    return EFI_SUCCESS;
  }
  if (!CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", "ApplyHbmFactoryMemTestSettings"));
  UINT8 Count = 0;
  EFI_STATUS Status = ReadCount(u"QuorHbmFactoryMemTestCount", &Count);
  DEBUG((DEBUG_INFO, "%a: HBM Factory Memory Test count=%d 0x%X, Status = %r\n",
         "ApplyHbmFactoryMemTestSettings", Count, Count, Status));
  if (!EFI_ERROR(Status)) {
    if (IsAttributeValue(u"QuorHbmFactoryMemTestEnable", u"Enabled")) {
      WriteSetupOption(Data, MEM_HBM_MEM_TEST, 1);
    }
    DEBUG((DEBUG_INFO, "%a(): HbmMemTest = 0x%X\n", "ApplyHbmFactoryMemTestSettings",
           static_cast<UINT32>(ReadSetupOption(Data, MEM_HBM_MEM_TEST))));
  }
  DEBUG((DEBUG_INFO, "%a(): END\n", "ApplyHbmFactoryMemTestSettings"));
  return Status;
}

// The ranks the memory health check asks to test. The list holds eight entries: a
// larger count is stored as 8, so the stored count always matches the list a consumer
// walks. Each entry is read into its own buffer, and an entry whose attribute cannot be
// read stays empty rather than repeating another rank.
EFI_STATUS EFIAPI ApplyMHCMemTestSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (!CompareGuid(Namespace, &gEfiSocketMemoryVariableGuid)) {
    return EFI_SUCCESS;
  }
  DEBUG((DEBUG_INFO, "%a(): START\n", "ApplyMHCMemTestSettings"));
  UINT8 Count = 0;
  EFI_STATUS Status = ReadCount(u"QuorMemHealthCheckCount", &Count);
  if (Count != 0) {
    const UINT8 Entries = Count < MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES
                              ? Count
                              : static_cast<UINT8>(MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES);
    WriteSetupOption(Data, MEM_ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES, Entries);
    SetMem(Data + MEM_ADV_MEM_TEST_RANK_LIST.Offset,
           MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES * MEM_ADV_MEM_TEST_RANK_LIST.Width, 0xFF);
    for (UINTN Index = 0; Index < Entries; Index++) {
      UINT32 Rank = 0;
      UINT16 Size = sizeof(Rank);
      Status = GetAttributeRaw(mMemHealthCheckOptionNames[Index], &Rank, &Size);
      if (!EFI_ERROR(Status)) {
        WriteSetupOption(Data, RankListEntry(Index), Rank);
      }
    }
    WriteSetupOption(Data, MEM_ADV_MEM_TEST_OPTIONS, ADV_MEM_TEST_OPTIONS_ENABLED);
    DisplayMemoryHealthCheckList(Data);
  }
  DEBUG((DEBUG_INFO, "%a(): END\n", "ApplyMHCMemTestSettings"));
  return Status;
}

VOID EFIAPI DisplayMemoryHealthCheckList(const UINT8* Data) {
  DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankListNumEntries: %d\n", "DisplayMemoryHealthCheckList",
         static_cast<UINT32>(ReadSetupOption(Data, MEM_ADV_MEM_TEST_RANK_LIST_NUM_ENTRIES))));
  for (UINT32 Index = 0; Index < MEM_ADV_MEM_TEST_RANK_LIST_ENTRIES; Index++) {
    const UINT32 Entry = static_cast<UINT32>(ReadSetupOption(Data, RankListEntry(Index)));
    DEBUG((DEBUG_INFO, "%a(): <========================================>\n ",
           "DisplayMemoryHealthCheckList"));
    DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Data...: 0x%X\n ",
           "DisplayMemoryHealthCheckList", Index, Entry));
    if (Entry != ADV_MEM_TEST_RANK_EMPTY) {
      DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Socket.: %d\n",
             "DisplayMemoryHealthCheckList", Index, RankField(Entry, 16)));
      DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Mc.....: %d\n",
             "DisplayMemoryHealthCheckList", Index, RankField(Entry, 12)));
      DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Channel: %d\n",
             "DisplayMemoryHealthCheckList", Index, RankField(Entry, 8)));
      DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Dimm...: %d\n",
             "DisplayMemoryHealthCheckList", Index, RankField(Entry, 4)));
      DEBUG((DEBUG_INFO, "%a(): AdvMemTestRankList[%d] - Rank...: %d\n",
             "DisplayMemoryHealthCheckList", Index, RankField(Entry, 0)));
    }
    DEBUG((DEBUG_INFO, "%a(): >========================================<\n ",
           "DisplayMemoryHealthCheckList"));
  }
}
}
