// The overlay pass: the fixed sequence of steps run over one cached structure.
#include "Library/SetupLib/QuorAttributeOverlay.h"

extern "C" EFI_STATUS EFIAPI ApplyAttributeOverlay(const EFI_GUID* Namespace, UINT8* Data,
                                                   GET_PLATFORM_MAP GetPlatformMap) {
  return EFI_SUCCESS;
}
