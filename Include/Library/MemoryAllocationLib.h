// Pool helpers over the boot services.
#pragma once

#include "Uefi/UefiBaseType.h"

extern "C" {
// Hands out pool memory, with ScopedPool as its single owner in a scope.
VOID* EFIAPI AllocatePool(UINTN AllocationSize);
VOID* EFIAPI AllocateZeroPool(UINTN AllocationSize);
VOID EFIAPI FreePool(VOID* Buffer);
}

// A pool buffer that is freed on every return path.
template <typename T = UINT8>
class ScopedPool {
public:
  explicit ScopedPool(T* Buffer = nullptr) : mBuffer(Buffer) {}
  // A copy would make two owners free the same buffer.
  ScopedPool(const ScopedPool&) = delete;
  ScopedPool& operator=(const ScopedPool&) = delete;
  ~ScopedPool() { Reset(); }
  T* Get() const { return mBuffer; }
  // Frees the held buffer first, so the slot is null until the callee fills it.
  T** Out() {
    Reset();
    return &mBuffer;
  }
  // The caller must now free the buffer.
  T* Release() {
    T* Buffer = mBuffer;
    mBuffer = nullptr;
    return Buffer;
  }
  void Reset(T* Buffer = nullptr) {
    if (mBuffer != nullptr) {
      FreePool(mBuffer);
    }
    mBuffer = Buffer;
  }
  explicit operator bool() const { return mBuffer != nullptr; }

private:
  T* mBuffer;
};
