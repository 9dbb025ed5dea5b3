// EFI_TCG2_PROTOCOL (TPM 2.0) and its event record.
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes the event record and the call that hash data into a TPM 2.0 PCR and log the event. The
// caller builds an EFI_TCG2_EVENT with its variable-length data and passes it with the address and
// length of the bytes to hash, which need not be the logged bytes.
inline constexpr EFI_GUID gEfiTcg2ProtocolGuid = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};

typedef UINT32 TCG_PCRINDEX;
typedef UINT32 TCG_EVENTTYPE;

constexpr TCG_EVENTTYPE EV_NO_ACTION = 0x00000003;
constexpr TCG_EVENTTYPE EV_EFI_ACTION = 0x80000007;

#pragma pack(push, 1)
// Relies on the packing: with natural alignment PCRIndex would move from 6 to 8 and the header
// would grow from 14 bytes to 16.
struct EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  TCG_PCRINDEX PCRIndex;
  TCG_EVENTTYPE EventType;
};
struct EFI_TCG2_EVENT {
  // Counts the whole record, itself included: 18 bytes before Event plus the data, so 10 data
  // bytes give 28.
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  UINT8 Event[1];
};
#pragma pack(pop)
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);
static_assert(OFFSET_OF(EFI_TCG2_EVENT, Header) == 4);
static_assert(OFFSET_OF(EFI_TCG2_EVENT, Event) == 18);

constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

struct EFI_TCG2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_TCG2_HASH_LOG_EXTEND_EVENT)(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                                           EFI_PHYSICAL_ADDRESS DataToHash,
                                                           UINT64 DataToHashLen,
                                                           EFI_TCG2_EVENT* EfiTcgEvent);

struct EFI_TCG2_PROTOCOL {
  VOID* GetCapability;
  VOID* GetEventLog;
  EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
  VOID* SubmitCommand;
  VOID* GetActivePcrBanks;
  VOID* SetActivePcrBanks;
  VOID* GetResultOfSetActivePcrBanks;
};
static_assert(OFFSET_OF(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 16);
