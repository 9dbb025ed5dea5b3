// EFI_TCG_PROTOCOL (TPM 1.2) and its event record.
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes the TPM 1.2 way to measure and log: a caller fills a TCG_PCR_EVENT and passes it to
// HashLogExtendEvent with the data to hash and TPM_ALG_SHA.
inline constexpr EFI_GUID gEfiTcgProtocolGuid = {
    0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}};

constexpr UINT32 TPM_ALG_SHA = 0x00000004;
constexpr UINTN SHA1_DIGEST_SIZE = 20;

#pragma pack(push, 1)
struct TCG_PCR_EVENT {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[SHA1_DIGEST_SIZE];
  // Counts the Event bytes alone, so the record takes 32 + EventSize bytes, unlike EFI_TCG2_EVENT,
  // whose Size covers everything.
  UINT32 EventSize;
  // First byte of the data. Sizes are best taken from the offset of Event, since sizeof gives 33,
  // one more than the fixed part.
  UINT8 Event[1];
};
#pragma pack(pop)
static_assert(OFFSET_OF(TCG_PCR_EVENT, Digest) == 8);
static_assert(OFFSET_OF(TCG_PCR_EVENT, EventSize) == 28);
static_assert(OFFSET_OF(TCG_PCR_EVENT, Event) == 32);

struct EFI_TCG_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_TCG_HASH_LOG_EXTEND_EVENT)(
    EFI_TCG_PROTOCOL* This, EFI_PHYSICAL_ADDRESS HashData, UINT64 HashDataLen, UINT32 AlgorithmId,
    TCG_PCR_EVENT* TCGLogData, UINT32* EventNumber, EFI_PHYSICAL_ADDRESS* EventLogLastEntry);

struct EFI_TCG_PROTOCOL {
  VOID* StatusCheck;
  VOID* HashAll;
  VOID* LogEvent;
  VOID* PassThroughToTpm;
  EFI_TCG_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
};
static_assert(OFFSET_OF(EFI_TCG_PROTOCOL, HashLogExtendEvent) == 32);
