// Platform configuration the overlay rules consult: model numbers of this platform's
// boards. The values are the platform's own data, not derived from anything else.
#pragma once

#include "Uefi/UefiBaseType.h"

// The platform model number: a 16-bit dynamic PCD.
inline constexpr EFI_GUID gPlatformModelTokenSpaceGuid = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
constexpr UINTN PCD_PLATFORM_MODEL_NUMBER_TOKEN = 0x3000E;

// Models whose package power limits are clamped when the TDP is above 250 W,
// ending in the empty row.
constexpr UINT16 mPowerLimitClampModels[] = {0x0A21, 0x0A22, 0x0A30, 0x0A31, 0x0A40, 0};

// The two consecutive RAID models whose embedded SATA is set up for RAID, ending in the
// empty row.
constexpr UINT16 mSataRaidModels[] = {0x0B10, 0x0B11, 0};
