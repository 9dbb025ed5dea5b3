// The one accessor for memory the driver hands back to the simulator (a fetched table, a
// protocol record, a function it asks to be called): a bad address ends the boot like a
// halt naming what was read and where, instead of crashing the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/FaultTrap.h"
#include "sim/Machine.h"

namespace sim {

class DriverMemory {
public:
  // The scene describes a faulting address (it changes as the boot loads its image).
  DriverMemory(Machine& machine, std::function<FaultScene()> scene)
      : machine_(machine), scene_(std::move(scene)) {}

  // Copies size bytes from the driver's memory. On a fault the machine halts with
  // "<what>: invalid read of 0x..." and false returns; a service called by the driver then
  // calls EndRunIfHalted once its own objects are gone (the frames it leaves are dropped).
  bool Read(const void* from, void* to, std::size_t size, const std::string& what);
  template <typename T>
  bool Read(const void* from, T* value, const std::string& what) {
    return Read(from, value, sizeof(T), what);
  }
  // Writes into the driver's memory; on a fault as Read, with "invalid write".
  bool Write(void* to, const void* from, std::size_t size, const std::string& what);
  // The memory services on the driver's behalf: a copy that may overlap, and a fill.
  bool Move(void* to, const void* from, std::size_t size, const std::string& what);
  bool Fill(void* to, std::size_t size, std::uint8_t value, const std::string& what);
  // A function address the driver handed over: true when it lies in a loaded image's code,
  // else the machine halts naming what and the address.
  bool Code(const void* function, const std::string& what);
  // Ends the processor's run after a halt above, from a service the driver called.
  void EndRunIfHalted();
  // A copy without a halt, for a report that only shows what it can (false on a fault).
  static bool Peek(const void* from, void* to, std::size_t size) {
    return GuardedCopy(to, from, size, nullptr);
  }

private:
  void Stop(std::string reason, HaltKind kind);
  void Refuse(const std::string& what, const MemoryFault& fault);

  Machine& machine_;
  std::function<FaultScene()> scene_;
};

} // namespace sim
