// The simulated processor: work runs on its own stack, a halt abandons it for the
// harness, and runs nest and repeat without growing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "sim/Machine.h"
#include "sim/Processor.h"

namespace {

bool OnStack(const sim::Processor& cpu, const void* address) {
  auto* base = static_cast<const char*>(cpu.StackBase());
  auto* at = static_cast<const char*>(address);
  return at >= base && at < base + sim::Processor::kStackSize;
}

TEST(Processor, WorkRunsOnItsStackAndHarnessStateSurvives) {
  sim::Machine machine;
  sim::BootContext boot{.machine = &machine};
  sim::Processor cpu(boot);
  // Values live in callee-saved registers and the stack across the switch.
  volatile double scale = 1.5;
  long sum = 0;
  for (int i = 0; i < 1000; i++) {
    bool onStack = false;
    double root = 0;
    EXPECT_TRUE(cpu.Run([&] {
      onStack = OnStack(cpu, __builtin_frame_address(0));
      int local = i;
      EXPECT_TRUE(cpu.Running());
      root = std::sqrt(static_cast<double>(local) * scale);
    }));
    ASSERT_TRUE(onStack);
    EXPECT_DOUBLE_EQ(root, std::sqrt(i * 1.5));
    EXPECT_FALSE(cpu.Running());
    sum += i;
  }
  EXPECT_EQ(sum, 999 * 1000 / 2);
}

TEST(Processor, HaltAbandonsTheWorkAndLaterRunsDoNothing) {
  sim::Machine machine;
  sim::BootContext boot{.machine = &machine};
  sim::Processor cpu(boot);
  bool after = false;
  bool nested = false;
  EXPECT_FALSE(cpu.Run([&] {
    // A nested request runs in place; the halt inside it leaves both at once.
    cpu.Run([&] {
      nested = true;
      machine.Halt("test halt");
    });
    after = true;
  }));
  EXPECT_TRUE(nested);
  EXPECT_FALSE(after);
  EXPECT_FALSE(cpu.Running());
  EXPECT_EQ(machine.HaltReason(), "test halt");
  bool ran = false;
  EXPECT_FALSE(cpu.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(Processor, ASecondProcessorRunsFromTheFirstAndHaltsAlone) {
  sim::Machine first, second;
  sim::BootContext one{.machine = &first}, two{.machine = &second};
  sim::Processor a(one), b(two);
  bool backOnA = false;
  EXPECT_TRUE(a.Run([&] {
    EXPECT_FALSE(b.Run([&] {
      EXPECT_TRUE(OnStack(b, __builtin_frame_address(0)));
      second.Halt("second halts");
    }));
    backOnA = OnStack(a, __builtin_frame_address(0));
  }));
  EXPECT_TRUE(backOnA);
  EXPECT_FALSE(first.Halted());
  EXPECT_TRUE(second.Halted());
}

TEST(Processor, AnExceptionFromHostWorkReachesTheCaller) {
  sim::Machine machine;
  sim::BootContext boot{.machine = &machine};
  sim::Processor cpu(boot);
  EXPECT_THROW(cpu.Run([] { throw std::runtime_error("host failure"); }), std::runtime_error);
  EXPECT_FALSE(cpu.Running());
  EXPECT_TRUE(cpu.Run([] {}));
}

} // namespace
