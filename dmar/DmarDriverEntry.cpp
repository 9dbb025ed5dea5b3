// Driver entry: reads the DMA-remapping options, reserves the two tables, writes the
// header, installs DMA_REMAP_PROTOCOL and decides whether End of DXE must measure.
#include "Guid/SetupVariables.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupLib.h"
#include "Library/SetupLib/SetupOptions.h"
#include "Library/UefiBootServicesTableLib.h"
#include "dmar/DmarPublicationIndex.h"

extern "C" {
DMAR_DRIVER_CONTEXT mDmarContext;
}

namespace {

constexpr UINT8 mOemId[6] = {'Q', 'U', 'O', 'R', ' ', ' '};
constexpr UINT8 mOemTableId[8] = {'Z', 'N', '_', 'T', 'B', '4', ' ', ' '};

// The entry's options are one byte each.
static_assert(IIO_DMA_REMAP_ENABLED.Width == 1 && IIO_DMA_PROTECTION_ENABLED.Width == 1 &&
              IIO_OPTION3.Width == 1 && IIO_X2APIC_ENABLED.Width == 1 && IIO_OPTION5.Width == 1 &&
              IIO_OPTION6.Width == 1 && IIO_DMA_PROTECTION_POLICY.Width == 1);
EFI_STATUS ReadIioOption(const SETUP_OPTION& Option, UINT8* Value) {
  return GetOptionData(Option.Structure, Option.Offset, Value, sizeof(*Value));
}

VOID WriteTableHeader(EFI_ACPI_DMAR_HEADER* Dmar) {
  Dmar->Header.Signature = EFI_ACPI_DMAR_SIGNATURE;
  Dmar->Header.Length = sizeof(EFI_ACPI_DMAR_HEADER);
  Dmar->Header.Revision = EFI_ACPI_DMAR_REVISION;
  CopyMem(Dmar->Header.OemId, mOemId, sizeof(mOemId));
  CopyMem(Dmar->Header.OemTableId, mOemTableId, sizeof(mOemTableId));
  Dmar->Header.OemRevision = 1;
  Dmar->Header.CreatorId = 1;
  Dmar->Header.CreatorRevision = 1;
  Dmar->HostAddressWidth = DMAR_HOST_ADDRESS_WIDTH;
}

} // namespace

extern "C" EFI_STATUS EFIAPI DmarDriverEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE* SystemTable) {
  ZeroMem(&mDmarContext, sizeof(mDmarContext));
  ZeroMem(&mDmarPublicationIndex, sizeof(mDmarPublicationIndex));
  DMA_REMAP_PROTOCOL& Protocol = mDmarContext.Protocol;

  UINT8 DmaRemapEnabled = 0;
  UINT8 DmaProtectionEnabled = 0;
  UINT8 IioOption3 = 0;
  UINT8 X2ApicEnabled = 0;
  UINT8 IioOption5 = 0;
  UINT8 IioOption6 = 0;
  EFI_STATUS Status = ReadIioOption(IIO_DMA_REMAP_ENABLED, &DmaRemapEnabled);
  Status |= ReadIioOption(IIO_DMA_PROTECTION_ENABLED, &DmaProtectionEnabled);
  Status |= ReadIioOption(IIO_OPTION3, &IioOption3);
  Status |= ReadIioOption(IIO_X2APIC_ENABLED, &X2ApicEnabled);
  Status |= ReadIioOption(IIO_OPTION5, &IioOption5);
  Status |= ReadIioOption(IIO_OPTION6, &IioOption6);
  if (!EFI_ERROR(Status)) {
    Protocol.DmaRemapEnabled = DmaRemapEnabled;
    Protocol.DmaProtectionEnabled = DmaProtectionEnabled;
    Protocol.IioOption3Effective = (DmaRemapEnabled != 0 && IioOption3 != 0) ? 1 : 0;
    Protocol.X2ApicEnabled = X2ApicEnabled;
    Protocol.IioOption5 = IioOption5;
    Protocol.IioOption6 = IioOption6;
  }

  // A failed read leaves its byte 0, which is how it counts for the measurement decision;
  // this status replaces the options' one, and neither reaches the caller.
  UINT8 DmaProtectionPolicy = 0;
  Status = ReadIioOption(IIO_DMA_PROTECTION_POLICY, &DmaProtectionPolicy);

  mDmarContext.Signature = DMAR_DRIVER_CONTEXT_SIGNATURE;
  mDmarContext.WorkingTable =
      static_cast<EFI_ACPI_DMAR_HEADER*>(AllocateZeroPool(DMAR_TABLE_BUFFER_SIZE));
  mDmarContext.PublishedTable =
      static_cast<EFI_ACPI_DMAR_HEADER*>(AllocateZeroPool(DMAR_TABLE_BUFFER_SIZE));
  Protocol.InsertDmaRemap = InsertDmaRemap;
  Protocol.GetDmarTable = GetDmarTable;

  if (mDmarContext.WorkingTable != nullptr) {
    WriteTableHeader(mDmarContext.WorkingTable);
    Status = gBS->InstallProtocolInterface(&mDmarContext.Handle, &gDmaRemapProtocolGuid,
                                           EFI_NATIVE_INTERFACE, &mDmarContext.Protocol);
  } else {
    ASSERT_EFI_ERROR(EFI_INVALID_PARAMETER);
    // A failed entry may be unloaded: it keeps no table behind either.
    if (mDmarContext.PublishedTable != nullptr) {
      FreePool(mDmarContext.PublishedTable);
      mDmarContext.PublishedTable = nullptr;
    }
    Status = EFI_OUT_OF_RESOURCES;
  }

  if (DmaRemapEnabled == 0 || DmaProtectionEnabled == 0 || DmaProtectionPolicy == 0) {
    RegisterEndOfDxeMeasurement();
    // A failed entry may be unloaded: its notification must not stay behind.
    if (EFI_ERROR(Status) && mEndOfDxeEvent != nullptr) {
      gBS->CloseEvent(mEndOfDxeEvent);
      mEndOfDxeEvent = nullptr;
    }
  }
  return Status;
}
