// The IIO system-information record of the processor type, and its per-socket count.
#pragma once

#include "Uefi/UefiBaseType.h"

constexpr UINTN IIO_SYS_INFO_SIZE = 48;

extern "C" {
extern const UINT8 mIioSysInfoA[IIO_SYS_INFO_SIZE];
extern const UINT8 mIioSysInfoB[IIO_SYS_INFO_SIZE];
extern const UINT8 mIioSysInfoC[IIO_SYS_INFO_SIZE];
extern const UINT8 mIioSysInfoD[IIO_SYS_INFO_SIZE];
const UINT8* EFIAPI GetIioSysInfo(VOID);
UINT8 EFIAPI GetIioPerSocketCount(VOID);
}
