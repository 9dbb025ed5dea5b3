// The static pointer table: found once in its GUID HOB and checked; entry 10 addresses
// the processor type and revision record.
#include "Guid/StaticPointerTable.h"
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "Library/HobLib.h"
#include "Library/SysHostPointerLib.h"

extern "C" {

UINT64* mStaticPointerTable = nullptr;
// Entries the table's HOB holds; an entry beyond them is read as empty.
UINTN mStaticPointerTableEntries = 0;

EFI_STATUS EFIAPI LocateStaticPointerTable(VOID) {
  if (mStaticPointerTable != nullptr) {
    return EFI_SUCCESS;
  }
  VOID* HobPtr = GetFirstGuidHob(&gStaticPointerTableHobGuid);
  if (HobPtr == nullptr) {
    ASSERT(HobPtr != NULL);
    return EFI_NOT_FOUND;
  }
  mStaticPointerTable =
      reinterpret_cast<UINT64*>(static_cast<UINT8*>(HobPtr) + STATIC_POINTER_TABLE_HOB_DATA_OFFSET);
  mStaticPointerTableEntries = GET_GUID_HOB_DATA_SIZE(HobPtr) / sizeof(UINT64);
  if (mStaticPointerTableEntries <= STATIC_POINTER_CPU_AND_REVISION_ENTRY) {
    DEBUG((DEBUG_ERROR, "Static pointer table: %d entries, no entry %d\n",
           static_cast<UINT32>(mStaticPointerTableEntries),
           static_cast<UINT32>(STATIC_POINTER_CPU_AND_REVISION_ENTRY)));
  }
  CheckStaticPointerTable();
  return EFI_SUCCESS;
}

// Each failed check halts the processor for good, whether or not assertions are enabled.
VOID EFIAPI CheckStaticPointerTable(VOID) {
  if (mStaticPointerTable == nullptr) {
    ASSERT(mStaticPointerTable != NULL);
    CpuDeadLoop();
  }
  // Computed as an address, not by pointer arithmetic, so the compiler cannot assume
  // the result is non-null and drop the check.
  const UINT8* StaticPointerTableHob = reinterpret_cast<const UINT8*>(
      reinterpret_cast<UINTN>(mStaticPointerTable) - STATIC_POINTER_TABLE_HOB_DATA_OFFSET);
  if (StaticPointerTableHob == nullptr) {
    ASSERT(StaticPointerTableHob != NULL);
    CpuDeadLoop();
  }
  BOOLEAN DoesGuidMatch = ::DoesGuidMatch(
      reinterpret_cast<const EFI_GUID*>(StaticPointerTableHob + 8), &gStaticPointerTableHobGuid);
  if (!DoesGuidMatch) {
    ASSERT(DoesGuidMatch);
    CpuDeadLoop();
  }
}

BOOLEAN EFIAPI DoesGuidMatch(const EFI_GUID* Guid1, const EFI_GUID* Guid2) {
  return ReadUnaligned64(Guid1) == ReadUnaligned64(Guid2) &&
         ReadUnaligned64(reinterpret_cast<const UINT8*>(Guid1) + 8) ==
             ReadUnaligned64(reinterpret_cast<const UINT8*>(Guid2) + 8);
}

// Without a table, or in a table too short to hold it, there is no entry: 0.
UINT64 EFIAPI GetCpuAndRevisionSlot(VOID) {
  if (mStaticPointerTable == nullptr ||
      mStaticPointerTableEntries <= STATIC_POINTER_CPU_AND_REVISION_ENTRY) {
    return 0;
  }
  return ReadUnaligned64(&mStaticPointerTable[STATIC_POINTER_CPU_AND_REVISION_ENTRY]);
}

// The table belongs to the earlier boot phase; this module never writes it.
VOID EFIAPI SetCpuAndRevisionSlot(UINT64 Address) {
  ASSERT(FALSE);
}
}
