// The KTI host data: three fixed-size blocks left by the earlier boot phase in GUID
// HOBs, copied into one buffer that is published as the KTI host-data protocol.
#pragma once

#include "Uefi/UefiBaseType.h"

inline constexpr EFI_GUID gKtiHostDataProtocolGuid = {
    0x76C8DFCE, 0x9908, 0x4FC2, {0x98, 0x2F, 0x6C, 0x03, 0x02, 0xDC, 0x2F, 0x6C}};

// HOB names of the three blocks, by KtiHostType.
inline constexpr EFI_GUID gKtiHostData0HobGuid = {
    0x3C1526FF, 0xD33E, 0x4BA8, {0x97, 0x0D, 0x4B, 0x9F, 0x28, 0x92, 0x50, 0xA5}};
inline constexpr EFI_GUID gKtiHostData1HobGuid = {
    0x7080648F, 0x430E, 0x430C, {0xBC, 0x7A, 0x66, 0x25, 0xD4, 0x58, 0x3B, 0x74}};
inline constexpr EFI_GUID gKtiHostData2HobGuid = {
    0xAC45D3D6, 0xA36E, 0x43A6, {0xAD, 0x17, 0x0A, 0x45, 0xBB, 0x47, 0xBE, 0xD6}};

constexpr UINTN KTI_HOST_DATA0_OFFSET = 0;
constexpr UINTN KTI_HOST_DATA0_SIZE = 590;
constexpr UINTN KTI_HOST_DATA1_OFFSET = 590;
constexpr UINTN KTI_HOST_DATA1_SIZE = 9179;
constexpr UINTN KTI_HOST_DATA2_OFFSET = 9769;
constexpr UINTN KTI_HOST_DATA2_SIZE = 703;
constexpr UINTN KTI_HOST_DATA_SIZE = 10472;
constexpr UINTN KTI_HOST_DATA_PAGES = 3;
static_assert(KTI_HOST_DATA0_OFFSET + KTI_HOST_DATA0_SIZE == KTI_HOST_DATA1_OFFSET);
static_assert(KTI_HOST_DATA1_OFFSET + KTI_HOST_DATA1_SIZE == KTI_HOST_DATA2_OFFSET);
static_assert(KTI_HOST_DATA2_OFFSET + KTI_HOST_DATA2_SIZE == KTI_HOST_DATA_SIZE);
static_assert(KTI_HOST_DATA_SIZE <= KTI_HOST_DATA_PAGES * 4096);

// Fields of block 1 that the topology queries read.
constexpr UINTN KTI_SOCKET_RECORD_SIZE = 922;
constexpr UINTN KTI_SOCKET_CHOP_VALID_OFFSET = 918; // within a socket record
constexpr UINTN KTI_SOCKET_CHOP_OFFSET = 919;       // within a socket record
constexpr UINTN KTI_SOCKET_PRESENCE_OFFSET = 4243;  // 32-bit mask
constexpr UINTN KTI_HBM_PRESENT_OFFSET = 9157;
constexpr UINTN KTI_MAX_SOCKET = 4;
static_assert(KTI_SOCKET_RECORD_SIZE * KTI_MAX_SOCKET <= KTI_SOCKET_PRESENCE_OFFSET);
static_assert(KTI_HBM_PRESENT_OFFSET < KTI_HOST_DATA1_SIZE);
