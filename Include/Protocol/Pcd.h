// The two PCD protocols: the PI one (by token space and token) and the platform's
// token-number one. Slots this module never calls stay untyped.
#pragma once

#include "Uefi/UefiBaseType.h"

// Lays out two function tables for reading and writing platform configuration values.
// EFI_PCD_PROTOCOL names a value by a token-space GUID plus a number, while PCD_PROTOCOL takes the
// number alone, so a token number has to be used with the table it belongs to. None of the typed
// calls takes a This pointer. Getters return the value itself and so carry no status, whereas
// setters report an EFI_STATUS.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = {
    0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
inline constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

// Every member is one 8-byte pointer, so an offset is the slot index times 8: Set8 is slot 8, at
// 64, and SetBool is slot 13, at 104.
struct EFI_PCD_PROTOCOL {
  VOID* SetSku;
  UINT8(EFIAPI* Get8)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT16(EFIAPI* Get16)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT32(EFIAPI* Get32)(const EFI_GUID* Guid, UINTN TokenNumber);
  UINT64(EFIAPI* Get64)(const EFI_GUID* Guid, UINTN TokenNumber);
  VOID* GetPtr;
  BOOLEAN(EFIAPI* GetBool)(const EFI_GUID* Guid, UINTN TokenNumber);
  VOID* GetSize;
  EFI_STATUS(EFIAPI* Set8)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI* Set16)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI* Set32)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI* Set64)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
  VOID* SetPtr;
  EFI_STATUS(EFIAPI* SetBool)(const EFI_GUID* Guid, UINTN TokenNumber, BOOLEAN Value);
  VOID* CallbackOnSet;
  VOID* CancelCallback;
  VOID* GetNextToken;
  VOID* GetNextTokenSpace;
};
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Get8) == 8);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, GetBool) == 48);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Set8) == 64);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, SetBool) == 104);
static_assert(sizeof(EFI_PCD_PROTOCOL) == 144);

// The Ex getters sit between the plain getters and setters, which moves SetBool to slot 20, offset
// 160, although GetBool stays at slot 6. Casting one table to the other would therefore call the
// wrong service.
struct PCD_PROTOCOL {
  VOID* SetSku;
  VOID* Get8;
  VOID* Get16;
  VOID* Get32;
  VOID* Get64;
  VOID* GetPtr;
  BOOLEAN(EFIAPI* GetBool)(UINTN TokenNumber);
  VOID* GetSize;
  VOID* Get8Ex;
  VOID* Get16Ex;
  VOID* Get32Ex;
  VOID* Get64Ex;
  VOID* GetPtrEx;
  VOID* GetBoolEx;
  VOID* GetSizeEx;
  VOID* Set8;
  VOID* Set16;
  VOID* Set32;
  VOID* Set64;
  VOID* SetPtr;
  EFI_STATUS(EFIAPI* SetBool)(UINTN TokenNumber, BOOLEAN Value);
  VOID* Set8Ex;
  VOID* Set16Ex;
  VOID* Set32Ex;
  VOID* Set64Ex;
  VOID* SetPtrEx;
  VOID* SetBoolEx;
  VOID* CallbackOnSet;
  VOID* CancelCallback;
  VOID* GetNextToken;
  VOID* GetNextTokenSpace;
};
static_assert(OFFSET_OF(PCD_PROTOCOL, GetBool) == 48);
static_assert(OFFSET_OF(PCD_PROTOCOL, SetBool) == 160);
