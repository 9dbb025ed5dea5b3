#include "sim/DriverMemory.h"

#include <algorithm>
#include <cstring>

#include "sim/Processor.h"
#include "sim/Text.h"

namespace sim {

void DriverMemory::Stop(std::string reason, HaltKind kind) {
  machine_.Stop(std::move(reason), kind);
}

void DriverMemory::EndRunIfHalted() {
  Processor* cpu = Processor::Current();
  if (machine_.Halted() && cpu != nullptr) {
    cpu->Abandon(); // returns at once when not on the processor
  }
}

void DriverMemory::Refuse(const std::string& what, const MemoryFault& fault) {
  FaultVerdict where = DescribeAddress(fault.address, scene_());
  Stop(Sprintf("%s: invalid %s of 0x%016llX", what.c_str(), fault.write ? "write" : "read",
               static_cast<unsigned long long>(fault.address)) +
           where.reason,
       HaltKind::MemoryFault);
}

bool DriverMemory::Read(const void* from, void* to, std::size_t size, const std::string& what) {
  MemoryFault fault;
  if (GuardedCopy(to, from, size, &fault)) {
    return true;
  }
  fault.write = false; // the simulator's side is always reachable
  Refuse(what, fault);
  return false;
}

bool DriverMemory::Write(void* to, const void* from, std::size_t size, const std::string& what) {
  MemoryFault fault;
  if (GuardedCopy(to, from, size, &fault)) {
    return true;
  }
  fault.write = true;
  Refuse(what, fault);
  return false;
}

namespace {
constexpr std::size_t kChunk = 4096;
}

// In chunks through a buffer of the simulator's, from the end when the destination lies
// above an overlapping source.
bool DriverMemory::Move(void* to, const void* from, std::size_t size, const std::string& what) {
  std::uint8_t chunk[kChunk];
  auto* out = static_cast<std::uint8_t*>(to);
  const auto* in = static_cast<const std::uint8_t*>(from);
  const bool backward = out > in && out < in + size;
  for (std::size_t done = 0; done < size;) {
    const std::size_t length = std::min(kChunk, size - done);
    const std::size_t at = backward ? size - done - length : done;
    if (!Read(in + at, chunk, length, what) || !Write(out + at, chunk, length, what)) {
      return false;
    }
    done += length;
  }
  return true;
}

bool DriverMemory::Fill(void* to, std::size_t size, std::uint8_t value, const std::string& what) {
  std::uint8_t chunk[kChunk];
  std::memset(chunk, value, sizeof(chunk));
  auto* out = static_cast<std::uint8_t*>(to);
  for (std::size_t done = 0; done < size;) {
    const std::size_t length = std::min(kChunk, size - done);
    if (!Write(out + done, chunk, length, what)) {
      return false;
    }
    done += length;
  }
  return true;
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
