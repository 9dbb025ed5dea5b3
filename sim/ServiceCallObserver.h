// What a traced overlay pass watches in a boot's platform services: every call into the
// attribute services and the PCD protocols, as it is logged, in call order. A boot's
// context holds at most one (BootContext::serviceCallObserver); dmarsim's pass trace sets
// it for the steps it runs.
#pragma once

#include "sim/BootContext.h"

namespace sim {

struct AttributeCall;
struct PcdCall;

class ServiceCallObserver {
public:
  virtual void Called(const AttributeCall& call) = 0;
  virtual void Called(const PcdCall& call) = 0;

protected:
  ~ServiceCallObserver() = default;
};

// Shows a call the current boot's services just logged to its observer, if it has one.
template <typename Call>
void ObserveServiceCall(const Call& call) {
  BootContext* context = CurrentContext();
  if (context != nullptr && context->serviceCallObserver != nullptr) {
    context->serviceCallObserver->Called(call);
  }
}

} // namespace sim
