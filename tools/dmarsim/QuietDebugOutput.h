// The image's debug output off for a scope: runs whose messages are thrown away turn it
// off through the image's own mask protocol (no formatting, no serial port traffic), and it
// comes back on after.
#pragma once

#include "Protocol/DebugMask.h"
#include "sim/Boot.h"

namespace dmarsim {

class QuietDebugOutput {
public:
  explicit QuietDebugOutput(sim::Boot& boot);
  ~QuietDebugOutput();
  QuietDebugOutput(const QuietDebugOutput&) = delete;
  QuietDebugOutput& operator=(const QuietDebugOutput&) = delete;

private:
  sim::Boot& boot_;
  EFI_DEBUG_MASK_PROTOCOL* mask_;
  UINTN saved_ = 0;
};

} // namespace dmarsim
