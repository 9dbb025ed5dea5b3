// GUIDs compared and ordered by their bytes (the firmware's tables, the profiles).
#pragma once

#include "Uefi/UefiBaseType.h"

namespace sim {

bool operator<(const EFI_GUID& a, const EFI_GUID& b);
bool operator==(const EFI_GUID& a, const EFI_GUID& b);

} // namespace sim
