// The DMA-remapping table service: driver context and the operations behind
// DMA_REMAP_PROTOCOL.
#pragma once

#include "Protocol/DmaRemap.h"
#include "Uefi/UefiSystemTable.h"
#include "dmar/DmarTable.h"

constexpr UINT32 DMAR_DRIVER_CONTEXT_SIGNATURE = SIGNATURE_32('D', 'M', 'A', 'R');

struct DMAR_DRIVER_CONTEXT {
  UINT32 Signature;
  EFI_HANDLE Handle;
  DMA_REMAP_PROTOCOL Protocol;
  EFI_ACPI_DMAR_HEADER* WorkingTable;
  EFI_ACPI_DMAR_HEADER* PublishedTable;
};

// Classes of remapping structures, in the order the published table lists them.
constexpr UINT8 DMAR_CLASS_DRHD = 0;
constexpr UINT8 DMAR_CLASS_RMRR = 1;
constexpr UINT8 DMAR_CLASS_ATSR = 2;
constexpr UINT8 DMAR_CLASS_RHSA = 3;
constexpr UINT8 DMAR_CLASS_SATC = 5;
constexpr UINT8 DMAR_CLASS_UNKNOWN = 0xFF;

extern "C" {
extern DMAR_DRIVER_CONTEXT mDmarContext;
extern EFI_EVENT mEndOfDxeEvent;

EFI_STATUS EFIAPI DmarDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI InsertDmaRemap(DMA_REMAP_PROTOCOL* This, UINT32 Type, const VOID* Record);
EFI_STATUS EFIAPI GetDmarTable(DMA_REMAP_PROTOCOL* This, VOID** TableAddress);
// Class (DMAR_CLASS_*) of the structure at Structure, its class flag and its Length.
UINT8 EFIAPI ClassifyRemapStructure(const UINT8* Structure, UINT8* Flag, UINT16* Length);
VOID EFIAPI BuildPublishedTable(VOID);

VOID EFIAPI RegisterEndOfDxeMeasurement(VOID);
VOID EFIAPI ExtendPCR7CallBack(EFI_EVENT Event, VOID* Context);
EFI_STATUS EFIAPI TpmMeasureAndLogData(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                       UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen);
EFI_STATUS EFIAPI MeasureWithTcg2(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                  UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen);
EFI_STATUS EFIAPI MeasureWithTcg12(UINT32 PcrIndex, UINT32 EventType, const VOID* EventLog,
                                   UINT32 LogLen, const VOID* HashData, UINT64 HashDataLen);
}
