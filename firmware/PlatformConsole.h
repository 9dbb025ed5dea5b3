// The platform application's own lines on COM1: polled 16550 output, each line in the
// firmware print conventions, so a reader (and the firmware test) finds them in the
// serial log between the firmware's and the driver's text.
#pragma once

#include "Uefi/UefiBaseType.h"

// Formats and sends one message; "\n" goes out as CR LF.
VOID PlatformPrint(const CHAR8* Format, ...);
