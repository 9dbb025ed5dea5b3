/*
 * Finds the volume the running image was loaded from and serves its files by name: whole reads,
 * existence tests and device paths. OpenPlatformVolume has to succeed first, because the other
 * functions use the Root and DevicePath it fills in. A file opened here is closed again before its
 * function returns, and the buffers handed out belong to the caller.
 */
#include "firmware/PlatformVolume.h"

#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/LoadedImage.h"

namespace {

UINTN NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The length is two separate bytes, low byte first: 0x2C and 0x01 give 0x12C, or 300.
  return static_cast<UINTN>(Node->Length[0]) | (static_cast<UINTN>(Node->Length[1]) << 8);
}

// Bytes of the path before its end node.
UINTN PathLength(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINT8* Start = reinterpret_cast<const UINT8*>(Path);
  const UINT8* Node = Start;
  for (;;) {
    const auto* Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Node);
    UINTN Length = NodeLength(Header);
    // A length below the four-byte header would stall the walk or land inside the node, so it
    // counts as the end. The type alone is tested, so a path of several instances is measured up
    // to the end of its first.
    if (Header->Type == END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return static_cast<UINTN>(Node - Start);
    }
    Node += Length;
  }
}

// Length covers the header and the data after it, and has to fit in 16 bits.
VOID SetNode(EFI_DEVICE_PATH_PROTOCOL* Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = static_cast<UINT8>(Length);
  Node->Length[1] = static_cast<UINT8>(Length >> 8);
}

} // namespace

EFI_STATUS OpenPlatformVolume(EFI_HANDLE ImageHandle, PLATFORM_VOLUME* Volume) {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                          reinterpret_cast<VOID**>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The fields are filled step by step, so after an error Volume may be partly set and is not to
  // be used.
  Volume->Device = Image->DeviceHandle;
  Status = gBS->HandleProtocol(Volume->Device, &gEfiDevicePathProtocolGuid,
                               reinterpret_cast<VOID**>(&Volume->DevicePath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  Status = gBS->HandleProtocol(Volume->Device, &gEfiSimpleFileSystemProtocolGuid,
                               reinterpret_cast<VOID**>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FileSystem->OpenVolume(FileSystem, &Volume->Root);
}

EFI_STATUS ReadVolumeFile(PLATFORM_VOLUME* Volume, const CHAR16* Name, UINT8** Data, UINTN* Size) {
  *Data = nullptr;
  *Size = 0;
  EFI_FILE_PROTOCOL* File = nullptr;
  EFI_STATUS Status = Volume->Root->Open(Volume->Root, &File, Name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 End = 0;
  // The size is the position after seeking to the end. The seek back to 0 is needed, or the read
  // would start at the end and return nothing.
  Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &End);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  VOID* Buffer = nullptr;
  if (!EFI_ERROR(Status)) {
    // An empty file gets a one-byte buffer, so success gives a non-null Data with Size 0.
    Status = gBS->AllocatePool(EfiBootServicesData, End == 0 ? 1 : End, &Buffer);
  }
  UINTN Read = End;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Read, Buffer);
  }
  // Once a step fails the later ones are skipped, but control still comes through here, so the
  // file is closed either way.
  File->Close(File);
  // Read sets the count to what it delivered; a short read is an error, so the caller never gets
  // part of a file.
  if (!EFI_ERROR(Status) && Read != End) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) {
      gBS->FreePool(Buffer);
    }
    return Status;
  }
  *Data = static_cast<UINT8*>(Buffer);
  *Size = Read;
  return EFI_SUCCESS;
}

BOOLEAN VolumeFileExists(PLATFORM_VOLUME* Volume, const CHAR16* Name) {
  EFI_FILE_PROTOCOL* File = nullptr;
  // Every open error counts as absent, and a directory of that name counts as present.
  if (EFI_ERROR(Volume->Root->Open(Volume->Root, &File, Name, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  File->Close(File);
  return TRUE;
}

EFI_DEVICE_PATH_PROTOCOL* VolumeFilePath(PLATFORM_VOLUME* Volume, const CHAR16* Name) {
  UINTN DeviceLength = PathLength(Volume->DevicePath);
  // The name is stored with its terminator: "A.EFI" takes 6 * 2 = 12 bytes, its node 16, and the
  // whole path DeviceLength + 16 + 4.
  UINTN NameBytes = (StrLen(Name) + 1) * sizeof(CHAR16);
  UINTN FileNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes;
  UINTN Total = DeviceLength + FileNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL);
  VOID* Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Total, &Buffer))) {
    return nullptr;
  }
  UINT8* Bytes = static_cast<UINT8*>(Buffer);
  // The device path's own end node is left out, so the file node takes its place and the path
  // continues.
  CopyMem(Bytes, Volume->DevicePath, DeviceLength);
  auto* FileNode = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes + DeviceLength);
  SetNode(FileNode, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNodeLength);
  CopyMem(FileNode + 1, Name, NameBytes);
  auto* End = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Bytes + DeviceLength + FileNodeLength);
  SetNode(End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
          sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Buffer);
}
