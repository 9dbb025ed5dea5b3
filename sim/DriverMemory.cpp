#include "sim/DriverMemory.h"

#include "sim/Processor.h"
#include "sim/Text.h"

namespace sim {

void DriverMemory::Stop(std::string reason, HaltKind kind) {
  Processor* cpu = Processor::Current();
  if (cpu != nullptr && cpu->Running()) {
    machine_.Halt(std::move(reason), kind); // does not return
  }
  machine_.Stop(std::move(reason), kind);
}

bool DriverMemory::Read(const void* from, void* to, std::size_t size, const std::string& what) {
  MemoryFault fault;
  if (GuardedCopy(to, from, size, &fault)) {
    return true;
  }
  FaultVerdict where = DescribeAddress(fault.address, scene_());
  Stop(Sprintf("%s: invalid read of 0x%016llX", what.c_str(),
               static_cast<unsigned long long>(fault.address)) +
           where.reason,
       HaltKind::MemoryFault);
  return false;
}

bool DriverMemory::Code(const void* function, const std::string& what) {
  auto address = reinterpret_cast<std::uintptr_t>(function);
  if (InImageCode(address)) {
    return true;
  }
  FaultVerdict where = DescribeAddress(address, scene_());
  Stop(Sprintf("%s is 0x%016llX, not code of a loaded image", what.c_str(),
               static_cast<unsigned long long>(address)) +
           where.reason,
       HaltKind::MemoryFault);
  return false;
}

} // namespace sim
