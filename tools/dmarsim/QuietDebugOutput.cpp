#include "tools/dmarsim/QuietDebugOutput.h"

namespace dmarsim {

QuietDebugOutput::QuietDebugOutput(sim::Boot& boot)
    : boot_(boot), mask_(static_cast<EFI_DEBUG_MASK_PROTOCOL*>(
                       boot.firmware().Locate(gEfiDebugMaskProtocolGuid))) {
  EFI_STATUS status = EFI_NOT_STARTED;
  if (mask_ == nullptr ||
      !boot_.OnProcessor([&] { status = mask_->GetDebugMask(mask_, &saved_); }) ||
      EFI_ERROR(status) || !boot_.OnProcessor([&] { mask_->SetDebugMask(mask_, 0); })) {
    mask_ = nullptr;
  }
}

QuietDebugOutput::~QuietDebugOutput() {
  if (mask_ != nullptr && !boot_.halted()) {
    boot_.OnProcessor([&] { mask_->SetDebugMask(mask_, saved_); });
  }
}

} // namespace dmarsim
