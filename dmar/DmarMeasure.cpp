// "DMA Protection Disabled" into PCR[7] at End of DXE, through TPM 2.0 or else TPM 1.2.
#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/Tcg2Protocol.h"
#include "Protocol/TcgService.h"
#include "dmar/DmarDriver.h"

extern "C" {
// Filled in by CreateEventEx when RegisterEndOfDxeMeasurement registers the callback.
EFI_EVENT mEndOfDxeEvent = nullptr;
}

namespace {
constexpr UINT32 DMA_PROTECTION_PCR = 7;
constexpr CHAR8 mDmaProtectionDisabled[] = "DMA Protection Disabled";
// The array is 24 bytes with its terminator, so 23 are measured. Hashing the NUL as well would
// give a different digest and so a different PCR[7] value.
constexpr UINT32 DMA_PROTECTION_DISABLED_LENGTH = sizeof(mDmaProtectionDisabled) - 1; // no NUL
static_assert(DMA_PROTECTION_DISABLED_LENGTH == 23);

// Offsets of the trailing data, not sizeof, which could also count a declared array element or
// padding.
constexpr UINT32 TCG2_EVENT_HEAD_SIZE = OFFSET_OF(EFI_TCG2_EVENT, Event);
constexpr UINT32 TCG_PCR_EVENT_HEAD_SIZE = OFFSET_OF(TCG_PCR_EVENT, Event);
} // namespace

extern "C" {

// Joins the End of DXE event group, so signalling any event of that group runs ExtendPCR7CallBack.
// It must run before the group is signalled, or the measurement is missed. A failure is only
// logged, because the caller gets no status.
VOID EFIAPI RegisterEndOfDxeMeasurement(VOID) {
  DEBUG((DEBUG_INFO, "Register an End of DXE event for extended a TPM log to PCR[7] when "
                     "VTd/DMA protection is disabled.\n"));
  EFI_STATUS Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ExtendPCR7CallBack, nullptr,
                                         &gEfiEndOfDxeEventGroupGuid, &mEndOfDxeEvent);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR,
           "Failed to Register an End of DXE event for extended a TPM log to PCR[7], Status: "
           "%r\n",
           Status));
  }
}

// Passes the same 23 bytes as log data and as hash data, so a reader of the event log can
// recompute the digest from the entry itself.
VOID EFIAPI ExtendPCR7CallBack(EFI_EVENT Event, VOID* Context) {
  DEBUG((DEBUG_INFO, "ExtendPCR7CallBack START\n"));
  EFI_STATUS Status = TpmMeasureAndLogData(DMA_PROTECTION_PCR, EV_EFI_ACTION,
                                           mDmaProtectionDisabled, DMA_PROTECTION_DISABLED_LENGTH,
                                           mDmaProtectionDisabled, DMA_PROTECTION_DISABLED_LENGTH);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "TpmMeasureAndLogData Status: %r\n", Status));
  } else {
    DEBUG((DEBUG_INFO, "TpmMeasureAndLogData Successfully\n"));
  }
  DEBUG((DEBUG_INFO, "ExtendPCR7CallBack END\n"));
}

EFI_STATUS EFIAPI TpmMeasureAndLogData(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                       UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen) {
  EFI_STATUS Status = MeasureWithTcg2(PcrIndex, EventType, EventLog, LogLen, HashData, HashDataLen);
  // Any TPM 2.0 error leads to the TPM 1.2 attempt, not just an absent protocol: a failed
  // allocation or a failed extend does too. The caller then sees the status of the second attempt
  // only.
  if (EFI_ERROR(Status)) {
    Status = MeasureWithTcg12(PcrIndex, EventType, EventLog, LogLen, HashData, HashDataLen);
  }
  return Status;
}

EFI_STATUS EFIAPI MeasureWithTcg2(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                  UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen) {
  EFI_TCG2_PROTOCOL* Tcg2 = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiTcg2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Tcg2));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Room for the head, the log data and one spare byte.
  ScopedPool<EFI_TCG2_EVENT> Event(
      static_cast<EFI_TCG2_EVENT*>(AllocateZeroPool(LogLen + TCG2_EVENT_HEAD_SIZE + 1)));
  if (!Event) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Size covers head and data but not the spare byte: with the standard packed 18-byte head and 23
  // bytes of data it is 41, while 42 are allocated.
  Event.Get()->Size = LogLen + TCG2_EVENT_HEAD_SIZE;
  Event.Get()->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
  Event.Get()->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
  Event.Get()->Header.PCRIndex = PcrIndex;
  Event.Get()->Header.EventType = EventType;
  CopyMem(Event.Get()->Event, EventLog, LogLen);
  // Flags of 0 ask for the ordinary hash, log and extend. HashData is what gets hashed; the event
  // only describes it in the log. The pointer serves as a physical address because UEFI boot
  // services run identity-mapped.
  return Tcg2->HashLogExtendEvent(Tcg2, 0, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HashData),
                                  HashDataLen, Event.Get());
}

EFI_STATUS EFIAPI MeasureWithTcg12(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                   UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen) {
  EFI_TCG_PROTOCOL* Tcg = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiTcgProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Tcg));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  ScopedPool<TCG_PCR_EVENT> Event(
      static_cast<TCG_PCR_EVENT*>(AllocateZeroPool(LogLen + TCG_PCR_EVENT_HEAD_SIZE)));
  if (!Event) {
    return EFI_OUT_OF_RESOURCES;
  }
  Event.Get()->PCRIndex = PcrIndex;
  Event.Get()->EventType = EventType;
  // Counts the data alone, unlike the TPM 2.0 Size, which includes the head. The digest field
  // stays zero from the allocation, since the service computes it from HashData.
  Event.Get()->EventSize = LogLen;
  CopyMem(Event.Get()->Event, EventLog, LogLen);
  // The call needs somewhere to put the event number and the last log entry's address; neither is
  // used afterwards.
  UINT32 EventNumber = 1;
  EFI_PHYSICAL_ADDRESS EventLogLastEntry = 0;
  return Tcg->HashLogExtendEvent(Tcg, reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HashData), HashDataLen,
                                 TPM_ALG_SHA, Event.Get(), &EventNumber, &EventLogLastEntry);
}
}
