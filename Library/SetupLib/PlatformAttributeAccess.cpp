// Access to the platform attribute services of another driver.
#include "Library/SetupLib/PlatformAttributeAccess.h"

extern "C" EFI_STATUS EFIAPI GetPlatformMap(PLATFORM_MAP_ENTRY** Map, UINT32* Count) {
  return EFI_NOT_FOUND;
}
