// Topology queries over KTI host-data block 1.
#pragma once

#include "Uefi/UefiBaseType.h"

// Reports socket presence and chop; in decoding a register value, GetDieCounts comes first because
// DecodeChop takes the two die counts it outputs.
constexpr UINT8 KTI_CHOP_UNKNOWN = 255;

extern "C" {
BOOLEAN EFIAPI IsSocketPresent(UINT8 Socket);
UINT8 EFIAPI CountPresentSockets(VOID);
UINT8 EFIAPI GetSocketChop(UINT8 Socket);
UINT8 EFIAPI IsBootSocketChopValid(VOID);
UINT8 EFIAPI IsHbmPresent(VOID);
VOID EFIAPI GetDieCounts(UINT32 RegisterValue, UINT8* TotCmpDie, UINT8* TotIoDie);
UINT8 EFIAPI DecodeChop(UINT32 RegisterValue, UINT8 TotCmpDie, UINT8 TotIoDie);
}
