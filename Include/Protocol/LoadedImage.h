// EFI_LOADED_IMAGE_PROTOCOL: what the firmware knows of a loaded image, on its handle.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/UefiSystemTable.h"

inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle; // the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  UINT32 LoadOptionsSize; // bytes
  VOID* LoadOptions;
  VOID* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID* Unload;
};
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

// The boot services that load and start an image (untyped slots of EFI_BOOT_SERVICES).
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL* DevicePath, VOID* SourceBuffer,
                                           UINTN SourceSize, EFI_HANDLE* ImageHandle);
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                            CHAR16** ExitData);
