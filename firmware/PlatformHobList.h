// The HOBs of the platform description, appended to a copy of the firmware's HOB list,
// which then replaces the HOB-list configuration table, as if the earlier boot phase had
// left them; and the records those HOBs point to, placed in pool.
#pragma once

#include "firmware/PlatformDescriptionReader.h"

// Prints one line per placed record; Appended receives the number of HOBs added.
EFI_STATUS AppendPlatformHobs(const PLATFORM_DESCRIPTION_VIEW* View, UINTN* Appended);
