// A fault of the driver put into words for the halt reason: what it was, the code that
// made it, and the memory it hit (a caller's object, the image, an allocation).
#pragma once

#include <cstdint>
#include <string>

#include "sim/FaultTrap.h"
#include "sim/Machine.h"

namespace sim {

class CallerMemory;
class Firmware;
class Image;

// What the fault was and what it hit, for the halt reason and its kind.
struct FaultScene {
  const Image* image = nullptr;         // the driver's image: named by its file
  const void* stackBase = nullptr;      // the processor's stack, with its guard below
  const CallerMemory* caller = nullptr; // the simulated callers' objects
  const Firmware* firmware = nullptr;   // the allocation ledger
  std::uint64_t watchdogMilliseconds = 0;
};
struct FaultVerdict {
  std::string reason;
  HaltKind kind = HaltKind::MemoryFault;
};
FaultVerdict DescribeFault(const MemoryFault& fault, const FaultScene& scene);
// Said of a fault whose address the processor does not name (MemoryFault::addressKnown).
inline constexpr const char* kNoAddressNamed =
    "(an access to a non-canonical address; the processor names none)";
// The code at an address: "DmaRemapDxe.so+0x1234 (after Function)", or the bare address.
std::string DescribeCode(std::uintptr_t pc, const Image* image);
// The memory at an address: ", inside allocation ...", ", 8 byte(s) past the end of ...",
// or " is in no allocation, no image and no caller's object". The kind is CallerError
// when the address lies past a caller's object that carries a note.
FaultVerdict DescribeAddress(std::uintptr_t address, const FaultScene& scene);

} // namespace sim
