#include "sim/BootContext.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
// One pointer for the process: the simulator runs its boots on one thread.
BootContext* gCurrent = nullptr;
} // namespace

BootContext* CurrentContext() {
  return gCurrent;
}

CurrentBoot::CurrentBoot(BootContext& context) : previous_(gCurrent) {
  gCurrent = &context;
}

CurrentBoot::~CurrentBoot() {
  gCurrent = previous_;
}

void NoCurrentPart(const char* what) {
  std::fprintf(stderr, "sim: %s reached with no current boot that has one\n", what);
  std::abort();
}

std::uint64_t NextServiceCallSerial() {
  BootContext* context = gCurrent;
  if (context == nullptr) {
    return 0;
  }
  return ++context->serviceCalls;
}

} // namespace sim
