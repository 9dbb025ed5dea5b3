// Overlay rule for the SGX numeric settings: the launch-enclave key hash and the epoch
// from their numeric attributes, or zeros after an SGX factory reset.
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/SetupLib/PlatformAttributeAccess.h"
#include "Library/SetupLib/QuorOverlayRules.h"
#include "Library/SetupLib/SetupOptions.h"

extern "C" {

EFI_STATUS EFIAPI ApplySgxNumericSettings(const EFI_GUID* Namespace, UINT8* Data) {
  if (Data == nullptr || Namespace == nullptr ||
      !CompareGuid(Namespace, &gEfiSocketSecurityVariableGuid)) {
    return EFI_SUCCESS;
  }
  // clang-format off
  ASSERT((sizeof(AttributeNames)/sizeof(AttributeNames[0])) ==(sizeof(HalvoOptionNumbers)/sizeof(HalvoOptionNumbers[0])));
  // clang-format on

  ScopedPool<CHAR16> FactoryReset;
  EFI_STATUS Status = GetAttributeString(u"SgxFactoryReset", FactoryReset.Out());
  BOOLEAN FactoryResetMode = FALSE;
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: (%r) at getting [%s] attribute..\n", __func__, Status,
           u"SgxFactoryReset"));
  } else if (FactoryReset && StrCmp(FactoryReset.Get(), u"On") == 0) {
    // Comparing at most three units, NUL included, is comparing the whole of "On".
    FactoryResetMode = TRUE;
    DEBUG((DEBUG_ERROR, "%s is on.\n", u"SgxFactoryReset"));
  }

  for (UINTN Entry = 0; Entry < ARRAY_SIZE(AttributeNames); Entry++) {
    // Zero-filled, so that the low 32 bits shown are defined even for a short value.
    ScopedPool<UINT8> Buffer(static_cast<UINT8*>(AllocateZeroPool(SGX_NUMERIC_OPTION_WIDTH)));
    if (!Buffer) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINT16 Size = SGX_NUMERIC_OPTION_WIDTH;
    EFI_STATUS ReadStatus = EFI_SUCCESS;
    if (FactoryResetMode) {
      DEBUG((DEBUG_INFO, "%a: Factory Reset.. Overlay default(0) to numeric option: [%s]\n",
             __func__, AttributeNames[Entry]));
    } else {
      ReadStatus = GetAttributeRaw(AttributeNames[Entry], Buffer.Get(), &Size);
      // A service that claims more than the option holds has not delivered it.
      if (!EFI_ERROR(ReadStatus) && Size > SGX_NUMERIC_OPTION_WIDTH) {
        ReadStatus = EFI_BAD_BUFFER_SIZE;
      }
    }
    if (EFI_ERROR(ReadStatus)) {
      DEBUG((DEBUG_ERROR, "%a: Failed!    Overlay:[%s]\n", __func__, AttributeNames[Entry]));
      continue;
    }
    CopyMem(Data + HalvoOptionNumbers[Entry], Buffer.Get(), Size);
    DEBUG((DEBUG_INFO, "%a: Succeeded! Overlay:[%s]\n", __func__, AttributeNames[Entry]));
    DEBUG((DEBUG_INFO, "%a: OverlayValue:[0x%08x]\n", __func__, ReadLe<UINT32>(Buffer.Get())));
  }
  return EFI_SUCCESS;
}
}
