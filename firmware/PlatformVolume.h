// The volume the platform application was loaded from: its files, read whole into pool,
// and the device paths that let the firmware load an image from it.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/SimpleFileSystem.h"

struct PLATFORM_VOLUME {
  EFI_HANDLE Device;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath; // the device's own path
  EFI_FILE_PROTOCOL* Root;
};

EFI_STATUS OpenPlatformVolume(EFI_HANDLE ImageHandle, PLATFORM_VOLUME* Volume);
// Reads the file into a pool buffer the caller frees; EFI_NOT_FOUND when it is absent.
EFI_STATUS ReadVolumeFile(PLATFORM_VOLUME* Volume, const CHAR16* Name, UINT8** Data, UINTN* Size);
BOOLEAN VolumeFileExists(PLATFORM_VOLUME* Volume, const CHAR16* Name);
// The device's path followed by a file-path node for Name, in pool; null when out of pool.
EFI_DEVICE_PATH_PROTOCOL* VolumeFilePath(PLATFORM_VOLUME* Volume, const CHAR16* Name);
