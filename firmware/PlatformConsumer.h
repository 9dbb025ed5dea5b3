// Which image reads the table after End of DXE: the kernel, or Xen with the same kernel as
// its dom0. A word "consumer=linux" or "consumer=xen" in the application's load options
// (UCS-2 text, as a shell or a boot option passes them) decides; otherwise the volume does:
// Xen when xen.efi is on it.
#pragma once

#include "Uefi/UefiBaseType.h"

enum PLATFORM_CONSUMER : UINT8 { PlatformConsumerLinux, PlatformConsumerXen };

enum PLATFORM_CONSUMER_SOURCE : UINT8 {
  PlatformConsumerFromVolume,     // no consumer= word in the load options
  PlatformConsumerFromLoadOption, // the load options name it
  PlatformConsumerBadLoadOption,  // a consumer= word names neither: the volume decides
};

struct PLATFORM_CONSUMER_CHOICE {
  PLATFORM_CONSUMER Consumer;
  PLATFORM_CONSUMER_SOURCE Source;
};

// LoadOptions may be null, odd-sized, unaligned or not text at all (an automatic boot
// option's GUID); only whole characters before the first NUL are read.
PLATFORM_CONSUMER_CHOICE ChoosePlatformConsumer(const VOID* LoadOptions, UINT32 LoadOptionsSize,
                                                BOOLEAN XenOnVolume);
