// Processor type (from the CPUID signature) and revision (from a constant table by type,
// stepping, chop and platform flag), kept in the record that entry 10 addresses.
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/ByteImageLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"
#include "Library/KtiApiLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SysHostPointerLib.h"
#include "Library/SystemInfoLib.h"
#include "Protocol/SystemInfo.h"

namespace {

// Tells whether the running processor has a given type and revision. A query reaches the record
// through its slot; if no signed record is there, one is created and then filled from CPUID leaf
// 1, in that order, because detection writes to the record the slot addresses. The revision stays
// 0 until a query needs it, and is then looked up by stepping, flag and, where a row asks for it,
// chop. The chop comes from the KTI host data when marked valid there, otherwise from a PCI
// Express configuration register.
constexpr UINT32 MSR_IA32_PLATFORM_ID = 0x17;
constexpr UINT32 MSR_CPUBUSNO = 0x128;
// Bus, device, function and offset of the capability register that holds the chop.
constexpr UINT32 CHOP_REGISTER = 0x04320094;
constexpr UINT32 DIE_COUNT_REGISTER_OFFSET = 0x90;
constexpr UINT8 DEFAULT_CHOP = 3;

// The record CreateCpuAndRevisionRecord made, kept for the module's life.
VOID* mCreatedCpuAndRevision = nullptr;

// The fields must add up to 64 bits so that Valid lands on bit 63; the two bus numbers take the
// lowest 16 bits.
union CPUBUSNO_MSR {
  struct {
    UINT64 Bus0 : 8;
    UINT64 Bus1 : 8;
    UINT64 Reserved : 47;
    UINT64 Valid : 1;
  } Bits;
  UINT64 Uint64;
};

// Splits a packed register constant. CHOP_REGISTER, 0x04320094, gives offset 0x94, pseudo 0 and
// funcblk 0x43; GetChop uses only the offset and the pseudo bit, and picks bus, device and
// function itself.
union CSR_OFFSET {
  struct {
    UINT32 offset : 12;
    UINT32 size : 3;
    UINT32 reserved : 4;
    UINT32 pseudo : 1;
    UINT32 funcblk : 12;
  } Bits;
  UINT32 Data;
};

// Revision rows: stepping, chop (255 = any), flag, revision.
constexpr CPU_REVISION_ENTRY mCpuType0Revisions[] = {
    {0x0, 255, 0, 0x10}, {0x1, 255, 0, 0x12}, {0x2, 3, 0, 0x20},  {0x2, 10, 0, 0xC0},
    {0x3, 255, 0, 0x21}, {0x4, 3, 0, 0x80},   {0x4, 10, 0, 0xD0}, {0x4, 0, 0, 0x150},
};
constexpr CPU_REVISION_ENTRY mCpuType1Revisions[] = {
    {0x5, 255, 0, 0x10}, {0x6, 3, 0, 0x20},  {0x6, 10, 0, 0xE0}, {0x6, 0, 0, 0x160},
    {0x7, 3, 0, 0x21},   {0x7, 10, 0, 0xE1}, {0x7, 0, 0, 0x161},
};
constexpr CPU_REVISION_ENTRY mCpuType2Revisions[] = {
    {0xA, 255, 0, 0x10},
    {0xB, 255, 0, 0x11},
};
constexpr CPU_REVISION_ENTRY mCpuType3Revisions[] = {
    {0x0, 255, 0, 0x10}, {0x1, 255, 0, 0x11}, {0x2, 255, 0, 0x12}, {0x3, 255, 0, 0x13},
    {0x4, 255, 0, 0x20}, {0x5, 255, 0, 0x21}, {0x7, 255, 0, 0x30},
};
constexpr CPU_REVISION_ENTRY mCpuType4Revisions[] = {
    {0x0, 255, 0, 0x120}, {0x4, 255, 0, 0xC0}, {0x5, 255, 0, 0x30},
    {0x6, 3, 0, 0x40},    {0x6, 10, 0, 0xD0},
};
constexpr CPU_REVISION_ENTRY mCpuType5Revisions[] = {
    {0x0, 255, 0, 0x10},
    {0x1, 255, 0, 0x20},
};
// The one table with a flag 1 row: stepping 5 with chop 3 is revision 0x51 when the flag is 0 and
// 0x53 when it is 1.
constexpr CPU_REVISION_ENTRY mCpuType6Revisions[] = {
    {0x0, 255, 0, 0x10}, {0x1, 255, 0, 0x20}, {0x2, 255, 0, 0x30}, {0x3, 3, 0, 0x40},
    {0x3, 1, 0, 0x120},  {0x4, 3, 0, 0x50},   {0x5, 3, 0, 0x51},   {0x5, 1, 0, 0x130},
    {0x5, 0, 0, 0x150},  {0x5, 3, 1, 0x53},   {0x6, 3, 0, 0x53},   {0x6, 1, 0, 0x131},
    {0x7, 3, 0, 0x54},   {0x7, 1, 0, 0x132},  {0x8, 3, 0, 0x55},   {0x8, 1, 0, 0x133},
    {0x8, 0, 0, 0x151},  {0x8, 2, 0, 0xC0},
};
constexpr CPU_REVISION_ENTRY mCpuType7Revisions[] = {
    {0xA, 255, 0, 0x10},
};
constexpr CPU_REVISION_ENTRY mCpuType8Revisions[] = {
    {0x0, 255, 0, 0x10},
};
constexpr CPU_REVISION_ENTRY mCpuType9Revisions[] = {
    {0x0, 255, 0, 0x10},
};
constexpr CPU_REVISION_ENTRY mCpuType10Revisions[] = {
    {0x0, 255, 0, 0x10},
};
constexpr CPU_REVISION_ENTRY mCpuType11Revisions[] = {
    {0x1, 3, 0, 0x10},
    {0x1, 1, 0, 0x120},
    {0x2, 3, 0, 0x11},
    {0x2, 1, 0, 0x121},
};
constexpr CPU_REVISION_ENTRY mCpuType12Revisions[] = {
    {0x0, 255, 0, 0x10},
};

// Takes the row count from the array type, so adding a row needs no second edit. The count is
// narrowed to 8 bits, so a table must stay within 255 rows.
template <UINTN Count>
constexpr UINT8 RowCount(const CPU_REVISION_ENTRY (&)[Count]) {
  return static_cast<UINT8>(Count);
}

} // namespace

extern "C" {

// FindRevision indexes this array by processor type, so each row must sit at the position equal to
// its type number.
const CPU_TYPE_LOOKUP_ENTRY CpuTypeLookup[CPU_TYPE_COUNT] = {
    {0, mCpuType0Revisions, RowCount(mCpuType0Revisions)},
    {1, mCpuType1Revisions, RowCount(mCpuType1Revisions)},
    {2, mCpuType2Revisions, RowCount(mCpuType2Revisions)},
    {3, mCpuType3Revisions, RowCount(mCpuType3Revisions)},
    {4, mCpuType4Revisions, RowCount(mCpuType4Revisions)},
    {5, mCpuType5Revisions, RowCount(mCpuType5Revisions)},
    {6, mCpuType6Revisions, RowCount(mCpuType6Revisions)},
    {7, mCpuType7Revisions, RowCount(mCpuType7Revisions)},
    {8, mCpuType8Revisions, RowCount(mCpuType8Revisions)},
    {9, mCpuType9Revisions, RowCount(mCpuType9Revisions)},
    {10, mCpuType10Revisions, RowCount(mCpuType10Revisions)},
    {11, mCpuType11Revisions, RowCount(mCpuType11Revisions)},
    {12, mCpuType12Revisions, RowCount(mCpuType12Revisions)},
};

BOOLEAN EFIAPI IsCpuAndRevision(UINT8 CpuType, UINT16 Revision) {
  if (Revision < CPU_REVISION_MIN) {
    DEBUG((DEBUG_ERROR, "%a: Invalid Revision input: 0x%x\n", "IsCpuAndRevision", Revision));
    ASSERT(FALSE);
    return FALSE;
  }
  CPU_AND_REVISION_INFO* CpuAndRevision = GetCpuAndRevisionInfoPointer();
  // Without a record (entry 10 empty) nothing can be read: no match.
  if (CpuAndRevision == nullptr || CpuAndRevision->CpuType != CpuType) {
    return FALSE;
  }
  // Revision 0 means not worked out yet. A query for any revision skips the lookup, since the type
  // alone decides it; a lookup that finds nothing leaves 0, so the next specific query tries
  // again.
  if (Revision != CPU_REVISION_ANY && CpuAndRevision->Revision == 0) {
    FillCpuRevision(CpuAndRevision);
  }
  UINT16 Recorded = CpuAndRevision->Revision;
  // A requested revision whose last hex digit is F matches the whole group: 0x5F accepts a
  // recorded 0x50, 0x51 or 0x53, because all of them mask to 0x50, but not 0x40.
  return Recorded == Revision || Revision == CPU_REVISION_ANY ||
         ((Revision & 0xF) == 0xF && (Revision & 0xFFF0) == (Recorded & 0xFFF0));
}

CPU_AND_REVISION_INFO* EFIAPI GetCpuAndRevisionInfoPointer(VOID) {
  auto* CpuAndRevision =
      reinterpret_cast<CPU_AND_REVISION_INFO*>(static_cast<UINTN>(GetCpuAndRevisionSlot()));
  // An address in the slot is not enough: the signature shows that DetectCpuType has filled the
  // record.
  if (CpuAndRevision != nullptr && CpuAndRevision->Signature == CPU_AND_REVISION_SIGNATURE) {
    return CpuAndRevision;
  }
  EFI_STATUS Status = CreateCpuAndRevisionRecord();
  if (EFI_ERROR(Status)) {
    DEBUG(
        (DEBUG_ERROR, "%a: Unable to create buffer, %r\n", "GetCpuAndRevisionInfoPointer", Status));
    ASSERT(FALSE);
  }
  Status = DetectCpuType();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: Unable to locate CPU type, %r\n", "GetCpuAndRevisionInfoPointer",
           Status));
    ASSERT(FALSE);
  }
  // The slot is read again because the pointer loaded above predates the new record. The result
  // can still be null when the slot did not keep the address, so callers must test it.
  return reinterpret_cast<CPU_AND_REVISION_INFO*>(static_cast<UINTN>(GetCpuAndRevisionSlot()));
}

EFI_STATUS EFIAPI CreateCpuAndRevisionRecord(VOID) {
  // One record per module: the slot cannot keep it, so a query that finds no signed record
  // (entry 10 empty, or an unknown processor) comes here again, and must not allocate anew.
  VOID* CpuAndRevision = mCreatedCpuAndRevision;
  if (CpuAndRevision == nullptr) {
    CpuAndRevision = AllocateZeroPool(sizeof(CPU_AND_REVISION_INFO));
  }
  if (CpuAndRevision == nullptr) {
    ASSERT(CpuAndRevision != NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  mCreatedCpuAndRevision = CpuAndRevision;
  SetCpuAndRevisionSlot(reinterpret_cast<UINTN>(CpuAndRevision));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DetectCpuType(VOID) {
  UINT32 Eax = 0;
  AsmCpuid(1, &Eax, nullptr, nullptr, nullptr);
  // Keeps EAX bits 4 to 19, leaving out the stepping below and the extended family above. EAX
  // 0x00050654 gives signature 0x5065 and stepping 4.
  UINT16 Signature = static_cast<UINT16>((Eax >> 4) & 0xFFFF);
  UINT8 Stepping = static_cast<UINT8>(Eax & 0xF);
  const CPU_SIGNATURE_TYPE* Row = mCpuSignatureTypes;
  // A row with signature 0 ends the table, so the walk stops there for an unknown processor.
  while (Row->Signature != 0 && Row->Signature != Signature) {
    Row++;
  }
  if (Row->Signature == 0) {
    DEBUG((DEBUG_ERROR, "Unknown CPU family 0x%x\n", Signature));
    ASSERT(FALSE);
    return EFI_UNSUPPORTED;
  }
  auto* CpuAndRevision =
      reinterpret_cast<CPU_AND_REVISION_INFO*>(static_cast<UINTN>(GetCpuAndRevisionSlot()));
  // With entry 10 empty there is no record to fill.
  if (CpuAndRevision == nullptr) {
    return EFI_SUCCESS;
  }
  CopyGuid(&CpuAndRevision->Guid, &gCpuAndRevisionInfoGuid);
  CpuAndRevision->Size = sizeof(CPU_AND_REVISION_INFO);
  CpuAndRevision->CpuType = Row->CpuType;
  CpuAndRevision->Stepping = Stepping;
  // Marks the revision as not yet determined, which makes the first specific query in
  // IsCpuAndRevision call FillCpuRevision.
  CpuAndRevision->Revision = 0;
  CpuAndRevision->Flag = 0;
  CpuAndRevision->Index = 0;
  CpuAndRevision->Reserved2 = 0;
  // Set after the other fields, as this is what makes GetCpuAndRevisionInfoPointer accept the
  // record as complete.
  CpuAndRevision->Signature = CPU_AND_REVISION_SIGNATURE;
  return EFI_SUCCESS;
}

CPU_AND_REVISION_INFO* EFIAPI FillCpuRevision(CPU_AND_REVISION_INFO* CpuAndRevision) {
  // Only type 6 at stepping 5 has rows that differ by flag, so the short-circuit test spares every
  // other processor the MSR read.
  UINT8 Flag = (CpuAndRevision->CpuType == 6 && CpuAndRevision->Stepping == 5 &&
                GetRevisionFlag(CpuAndRevision->CpuType))
                   ? 1
                   : 0;
  CPU_REVISION_MATCH Match = FindRevision(CpuAndRevision->CpuType, CpuAndRevision->Stepping, Flag);
  CpuAndRevision->Revision = Match.Revision;
  CpuAndRevision->Index = Match.Index;
  CpuAndRevision->Flag = Flag;
  return CpuAndRevision;
}

BOOLEAN EFIAPI GetRevisionFlag(UINT8 CpuType) {
  if (CpuType != 6) {
    return FALSE;
  }
  // Tests the three-bit field at bits 50 to 52. An MSR value of 0x10000000000000 has only bit 52
  // set, so the field is 4 and the result is TRUE.
  return ((AsmReadMsr64(MSR_IA32_PLATFORM_ID) >> 50) & 7) == 4;
}

CPU_REVISION_MATCH EFIAPI FindRevision(UINT8 CpuType, UINT8 Stepping, UINT8 Flag) {
  for (UINT8 Position = 0; Position < CPU_TYPE_COUNT; Position++) {
    if (CpuTypeLookup[Position].CpuType != Position) {
      DEBUG((DEBUG_ERROR, "%a: Invalid CpuTypeLookup - Index: %d\n", "FindRevision", Position));
      ASSERT(FALSE);
    }
  }
  CPU_REVISION_MATCH Match = {0, 0};
  if (CpuType < CPU_TYPE_COUNT) {
    const CPU_TYPE_LOOKUP_ENTRY& Type = CpuTypeLookup[CpuType];
    BOOLEAN Found = FALSE;
    // The match index is the loop counter itself: a hit leaves the row number in it, a miss leaves
    // the row count. A type outside the lookup array keeps index 0.
    for (Match.Index = 0; Match.Index < Type.Count; Match.Index++) {
      const CPU_REVISION_ENTRY& Row = Type.Revisions[Match.Index];
      if (Row.Stepping != Stepping || Row.Flag != Flag) {
        continue;
      }
      // Rows for any chop are accepted without calling GetChop, which may touch hardware. For type
      // 0, stepping 4 and chop 10, row 5 wants chop 3 and is passed over, then row 6 matches and
      // gives 0xD0.
      if (Row.Chop == CPU_CHOP_ANY || GetChop(CpuType) == Row.Chop) {
        Match.Revision = Row.Revision;
        Found = TRUE;
        break;
      }
    }
    if (!Found) {
      Match.Revision = 0;
    }
  }
  if (Match.Revision == 0) {
    // The message arguments include a GetChop call, which can read an MSR and configuration space,
    // so the print level is tested first.
    if (DebugPrintLevelEnabled(DEBUG_ERROR)) {
      DEBUG((DEBUG_ERROR,
             "CPU Revision undefined. CpuType: 0x%x, Stepping: 0x%x, Chop: %d, Flag: %d\n", CpuType,
             Stepping, GetChop(CpuType), Flag));
    }
    ASSERT(FALSE);
  }
  DEBUG((DEBUG_INFO, "CpuType: %d, SteppingID: 0x%x, Revision: 0x%x, Index: %d\n", CpuType,
         Stepping, Match.Revision, Match.Index));
  return Match;
}

UINT32 EFIAPI GetChop(UINT8 CpuType) {
  // Host data takes precedence; when it marks the boot socket's chop valid, no register is read.
  if (IsBootSocketChopValid() != 0) {
    return GetSocketChop(GetBootSocketId());
  }
  CPUBUSNO_MSR BusNumber;
  BusNumber.Uint64 = AsmReadMsr64(MSR_CPUBUSNO);
  if (BusNumber.Bits.Valid != 1) {
    ASSERT(BusNumber.Bits.Valid == 1);
    DEBUG((DEBUG_ERROR, "%a: Error: CPUBUSNO invalid.\n", "GetChop"));
    // Without valid bus numbers no configuration address can be formed. The default still selects
    // a row where chop matters: type 1 at stepping 6 gets revision 0x20.
    return DEFAULT_CHOP;
  }
  CSR_OFFSET RegOffset;
  RegOffset.Data = CHOP_REGISTER;
  // The offset is used below as a plain configuration offset, so the constant must not carry the
  // pseudo mark.
  ASSERT(!RegOffset.Bits.pseudo);

  const UINT8* Section = GetSystemInfoSection();
  // A missing section and a stored base of 0 are treated alike: both fall back to the platform's
  // PCI Express base.
  UINT32 Base = Section != nullptr ? ReadUnaligned32(Section + SYSTEM_INFO_MMCFG_BASE_OFFSET) : 0;
  if (Base == 0) {
    Base = static_cast<UINT32>(PcdPciExpressBaseAddress);
  }
  UINT32 Bus;
  UINT32 Device;
  UINT32 Function;
  BOOLEAN DieCountRegister = FALSE;
  // The register's location depends on the processor type. This group uses the first bus number
  // and also reads a die count register, on device 5 of the same bus.
  if (CpuType == 8 || CpuType == 9 || CpuType == 12) {
    Bus = static_cast<UINT32>(BusNumber.Bits.Bus0);
    Device = 6;
    Function = 0;
    DieCountRegister = TRUE;
  } else if (CpuType == 10) {
    Bus = static_cast<UINT32>(BusNumber.Bits.Bus0);
    Device = 5;
    Function = 0;
  } else {
    Bus = static_cast<UINT32>(BusNumber.Bits.Bus1);
    Device = 30;
    Function = 3;
  }
  // Builds the ECAM address: bus from bit 20, device from bit 15, function from bit 12. Bus 0x7E,
  // device 30, function 3 and offset 0x94 add 0x07EF3094 to the base. The parts are joined with
  // OR, so the base must have its low 28 bits clear.
  UINT32 Value =
      MmioRead32(Base | (Bus << 20) | (Device << 15) | (Function << 12) | RegOffset.Bits.offset);
  UINT32 DieCountValue =
      DieCountRegister ? MmioRead32(Base | (Bus << 20) | (5U << 15) | DIE_COUNT_REGISTER_OFFSET)
                       : 0;
  UINT8 TotCmpDie = 0;
  UINT8 TotIoDie = 0;
  GetDieCounts(DieCountValue, &TotCmpDie, &TotIoDie);
  return DecodeChop(Value, TotCmpDie, TotIoDie);
}
}
