// The four memory routines a compiler may call on its own for block copies and fills,
// on the Kit's word-at-a-time loops (which keep the compiler from turning them back into
// calls to these).
#include "MemoryWords.h"

typedef decltype(sizeof(0)) KIT_SIZE;

extern "C" {

void* memcpy(void* Destination, const void* Source, KIT_SIZE Count) {
  if (Count <= kit::SMALL_COPY_MAXIMUM) {
    kit::CopySmall(static_cast<UINT8*>(Destination), static_cast<const UINT8*>(Source), Count);
    return Destination;
  }
  kit::CopyForward(static_cast<UINT8*>(Destination), static_cast<const UINT8*>(Source), Count);
  return Destination;
}

void* memmove(void* Destination, const void* Source, KIT_SIZE Count) {
  auto* To = static_cast<UINT8*>(Destination);
  const auto* From = static_cast<const UINT8*>(Source);
  if (To <= From || To >= From + Count) {
    kit::CopyForward(To, From, Count);
  } else {
    kit::CopyBackward(To, From, Count);
  }
  return Destination;
}

void* memset(void* Destination, int Value, KIT_SIZE Count) {
  kit::Fill(static_cast<UINT8*>(Destination), Count, static_cast<UINT8>(Value));
  return Destination;
}

int memcmp(const void* Left, const void* Right, KIT_SIZE Count) {
  return static_cast<int>(
      kit::Compare(static_cast<const UINT8*>(Left), static_cast<const UINT8*>(Right), Count));
}
}
