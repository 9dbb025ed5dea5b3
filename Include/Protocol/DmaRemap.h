// DMA_REMAP_PROTOCOL: the DMAR table service other platform drivers fill and fetch,
// and the input records they hand to InsertDmaRemap.
#pragma once

#include "Uefi/UefiBaseType.h"

// Defines what a platform driver passes to InsertDmaRemap to describe one DMAR entry, and the
// protocol that also returns the table. The caller picks a type code, fills the record of that
// type and passes both. Except for RHSA, a record points to an array of DEVICE_SCOPE, whose
// elements point to their own PciPath lists. BuildRemapInputRecord initializes these records by
// position, so reordering members would put values in the wrong fields. The assertions pin the
// layout that both sides of the protocol share.
inline constexpr EFI_GUID gDmaRemapProtocolGuid = {
    0x4E873773, 0x8391, 0x4E47, {0xB7, 0xF4, 0xCA, 0xFB, 0xDC, 0xC4, 0xB2, 0x04}};

// Type codes accepted by InsertDmaRemap.
constexpr UINT32 DMA_REMAP_TYPE_DRHD = 0;
constexpr UINT32 DMA_REMAP_TYPE_RMRR = 1;
constexpr UINT32 DMA_REMAP_TYPE_ATSR = 2;
constexpr UINT32 DMA_REMAP_TYPE_RHSA = 3;
// BuildRemapInputRecord has no case for this code and reaches the shared ATSR layout through its
// default branch.
constexpr UINT32 DMA_REMAP_TYPE_SATC = 5;

// Input-record signatures, as the 32-bit numbers the assertion texts spell out
// (macros, so that an assertion shows the expression itself).
// clang-format off
#define DRHD_SIGNATURE (('D'<<24) + ('R'<<16) + ('H'<<8) + 'D')
#define RMRR_SIGNATURE (('R'<<24) + ('M'<<16) + ('R'<<8) + 'R')
#define ATSR_SIGNATURE (('A'<<24) + ('T'<<16) + ('S'<<8) + 'R')
// Letters run from last to first here, giving 0x41534852, while the other signatures run from
// first to last, as in 0x44524844 for DRHD.
#define RHSA_SIGNATURE (('A'<<24) + ('S'<<16) + ('H'<<8) + 'R')
#define SATC_SIGNATURE (('S'<<24) + ('A'<<16) + ('T'<<8) + 'C')
// clang-format on

// PciPath lists are (device, function) byte pairs ended by a pair whose device is 0xFF.
constexpr UINT8 PCI_PATH_END = 0xFF;

// Three bytes, then five of padding so that PciPath is 8-byte aligned. The path has no count: a
// reader steps two bytes at a time until it meets PCI_PATH_END, so {0x1C, 0, 0xFF, 0} is one hop,
// device 0x1C function 0.
struct DEVICE_SCOPE {
  UINT8 DeviceType;
  UINT8 EnumerationId;
  UINT8 StartBusNumber;
  const UINT8* PciPath;
};
static_assert(sizeof(DEVICE_SCOPE) == 16);
static_assert(OFFSET_OF(DEVICE_SCOPE, StartBusNumber) == 2);
static_assert(OFFSET_OF(DEVICE_SCOPE, PciPath) == 8);

struct DMAR_DRHD {
  UINT32 Signature;
  UINT8 Flags;
  UINT8 Size;
  UINT16 SegmentNumber;
  UINT64 RegisterBaseAddress;
  UINT64 DeviceScopeNumber;
  const DEVICE_SCOPE* DeviceScope;
};
static_assert(sizeof(DMAR_DRHD) == 32);
static_assert(OFFSET_OF(DMAR_DRHD, Flags) == 4 && OFFSET_OF(DMAR_DRHD, Size) == 5);
static_assert(OFFSET_OF(DMAR_DRHD, SegmentNumber) == 6);
static_assert(OFFSET_OF(DMAR_DRHD, RegisterBaseAddress) == 8);
static_assert(OFFSET_OF(DMAR_DRHD, DeviceScopeNumber) == 16);
static_assert(OFFSET_OF(DMAR_DRHD, DeviceScope) == 24);

struct DMAR_RMRR {
  UINT32 Signature;
  UINT16 SegmentNumber;
  UINT64 BaseAddress;
  UINT64 LimitAddress;
  UINT64 DeviceScopeNumber;
  const DEVICE_SCOPE* DeviceScope;
};
static_assert(sizeof(DMAR_RMRR) == 40);
static_assert(OFFSET_OF(DMAR_RMRR, SegmentNumber) == 4);
static_assert(OFFSET_OF(DMAR_RMRR, BaseAddress) == 8);
static_assert(OFFSET_OF(DMAR_RMRR, LimitAddress) == 16);
static_assert(OFFSET_OF(DMAR_RMRR, DeviceScopeNumber) == 24);
static_assert(OFFSET_OF(DMAR_RMRR, DeviceScope) == 32);

// ATSR and SATC share one input layout.
struct DMAR_ATSR {
  UINT32 Signature;
  UINT8 Flags;
  UINT16 SegmentNumber;
  UINT64 DeviceScopeNumber;
  const DEVICE_SCOPE* DeviceScope;
};
typedef DMAR_ATSR DMAR_SATC;
static_assert(sizeof(DMAR_ATSR) == 24);
static_assert(OFFSET_OF(DMAR_ATSR, Flags) == 4);
static_assert(OFFSET_OF(DMAR_ATSR, SegmentNumber) == 6);
static_assert(OFFSET_OF(DMAR_ATSR, DeviceScopeNumber) == 8);
static_assert(OFFSET_OF(DMAR_ATSR, DeviceScope) == 16);

struct DMAR_RHSA {
  UINT32 Signature;
  UINT64 RegisterBaseAddress;
  UINT32 ProximityDomain;
};
static_assert(sizeof(DMAR_RHSA) == 24);
static_assert(OFFSET_OF(DMAR_RHSA, RegisterBaseAddress) == 8);
static_assert(OFFSET_OF(DMAR_RHSA, ProximityDomain) == 16);

struct DMA_REMAP_PROTOCOL;

// The call has no size argument, so Type alone tells the callee how to read Record: a DMAR_RMRR is
// 40 bytes, a DMAR_ATSR 24.
typedef EFI_STATUS(EFIAPI* DMA_REMAP_INSERT)(DMA_REMAP_PROTOCOL* This, UINT32 Type,
                                             const VOID* Record);
typedef EFI_STATUS(EFIAPI* DMA_REMAP_GET_DMAR_TABLE)(DMA_REMAP_PROTOCOL* This, VOID** TableAddress);

// The one-byte members fill offsets 0 to 5; two padding bytes follow before the pointers at 8 and
// 16.
struct DMA_REMAP_PROTOCOL {
  UINT8 DmaRemapEnabled;
  UINT8 DmaProtectionEnabled;
  UINT8 IioOption3Effective;
  UINT8 X2ApicEnabled;
  UINT8 IioOption5;
  UINT8 IioOption6;
  DMA_REMAP_INSERT InsertDmaRemap;
  DMA_REMAP_GET_DMAR_TABLE GetDmarTable;
};
static_assert(sizeof(DMA_REMAP_PROTOCOL) == 24);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, DmaRemapEnabled) == 0);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, DmaProtectionEnabled) == 1);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, IioOption3Effective) == 2);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, X2ApicEnabled) == 3);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, IioOption5) == 4);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, IioOption6) == 5);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, InsertDmaRemap) == 8);
static_assert(OFFSET_OF(DMA_REMAP_PROTOCOL, GetDmarTable) == 16);
