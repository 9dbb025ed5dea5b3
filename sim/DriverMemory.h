// The one accessor for memory the driver hands to the simulator (a fetched table, a
// protocol record, a function it asks to be called, the arguments and out-pointers of the
// services it calls): a bad address ends the boot like a halt naming the call and the
// address, instead of crashing the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Uefi/UefiBaseType.h"
#include "sim/FaultDescription.h"
#include "sim/Machine.h"
#include "sim/Watchdog.h"

namespace sim {

// What an access is for, as a halt reason names it ("LocateProtocol's Interface"): a fixed
// text, or a function that puts it into words only when the access faults (a service
// call pays nothing for its name).
class AccessName {
public:
  AccessName(const char* text) : text_(text) {}
  AccessName(const std::string& text) : text_(text.c_str()) {}
  template <typename Make>
  requires std::is_invocable_r_v<std::string, const Make&> AccessName(const Make& make)
      : make_(&make), call_([](const void* m) { return (*static_cast<const Make*>(m))(); }) {}
  std::string Text() const { return call_ != nullptr ? call_(make_) : std::string(text_); }

private:
  const char* text_ = nullptr;
  const void* make_ = nullptr;
  std::string (*call_)(const void*) = nullptr;
};

class DriverMemory {
public:
  // The scene describes a faulting address (it changes as the boot loads its image).
  DriverMemory(Machine& machine, std::function<FaultScene()> scene);
  DriverMemory(const DriverMemory&) = delete;
  DriverMemory& operator=(const DriverMemory&) = delete;

  // The accessor of the current boot (sim/BootContext.h). Without one (a platform model
  // used on its own) one that fails a faulting copy without a halt.
  static DriverMemory& Current();

  // Copies size bytes from the driver's memory. On a fault the machine halts with
  // "<what>: invalid read of 0x..." and false returns; a service called by the driver then
  // returns, and its entry ends the run (EndCallIfHalted) once the service's objects are
  // gone.
  bool Read(const void* from, void* to, std::size_t size, AccessName what);
  template <typename T>
  bool Read(const void* from, T* value, AccessName what) {
    return Read(from, value, sizeof(T), what);
  }
  // Copies size bytes into a vector, a chunk at a time (a wild size costs no more memory
  // than the driver's readable bytes).
  bool ReadBytes(const void* from, std::size_t size, std::vector<std::uint8_t>* out,
                 AccessName what);
  // Copies the zero-terminated string at from (terminator not included).
  bool ReadString(const CHAR16* from, std::u16string* out, AccessName what);
  // Writes into the driver's memory; on a fault as Read, with "invalid write".
  bool Write(void* to, const void* from, std::size_t size, AccessName what);
  template <typename T>
  bool Write(T* to, const std::type_identity_t<T>& value, AccessName what) {
    return Write(to, &value, sizeof(T), what);
  }
  // The memory services on the driver's behalf: a copy that may overlap, and a fill.
  bool Move(void* to, const void* from, std::size_t size, AccessName what);
  bool Fill(void* to, std::size_t size, std::uint8_t value, AccessName what);
  // A function address the driver handed over: true when it lies in a loaded image's code,
  // else the machine halts naming what and the address.
  bool Code(const void* function, AccessName what);
  // Ends the processor's run after a halt above, from a service the driver called.
  void EndRunIfHalted();
  // The same for the current accessor: what a service entry calls as it returns.
  static void EndCallIfHalted() { Current().EndRunIfHalted(); }
  // A copy without a halt, for a report that only shows what it can (false on a fault).
  static bool Peek(const void* from, void* to, std::size_t size) {
    return GuardedCopy(to, from, size, nullptr);
  }
  template <typename T>
  static std::optional<T> Peek(const T* from) {
    T value;
    return Peek(from, &value, sizeof(T)) ? std::optional<T>(value) : std::nullopt;
  }
  // The same for a zero-terminated string of at most max units (none: unreadable, or no
  // terminator within max).
  static std::optional<std::string> PeekText(const char* from, std::size_t max);
  static std::optional<std::u16string> PeekText(const CHAR16* from, std::size_t max);

private:
  DriverMemory() = default; // the one without a boot
  void Stop(std::string reason, HaltKind kind);
  // False, with the machine halted, when a write of size bytes at to starts in an
  // allocation of the firmware or on the processor's stack and runs past its end.
  bool WithinBlock(const void* to, std::size_t size, const AccessName& what);
  void Refuse(const AccessName& what, const MemoryFault& fault);

  Machine* machine_ = nullptr;
  std::function<FaultScene()> scene_;
};

// A service entry the driver calls, around its body: once the body has returned (its
// objects gone), a halt the body made on the driver's memory ends the processor's run. A
// watchdog budget that ran out ends it at the entry and at the return, so a loop made of
// service calls halts like one in the driver's own code.
template <auto Body>
struct ServiceEntry;
template <typename Result, typename... Args, Result(EFIAPI* Body)(Args...)>
struct ServiceEntry<Body> {
  static Result EFIAPI Call(Args... args) {
    EndRunIfOverdue(__builtin_return_address(0));
    if constexpr (std::is_void_v<Result>) {
      Body(args...);
      DriverMemory::EndCallIfHalted();
      EndRunIfOverdue(__builtin_return_address(0));
    } else {
      Result result = Body(args...);
      DriverMemory::EndCallIfHalted();
      EndRunIfOverdue(__builtin_return_address(0));
      return result;
    }
  }
};

} // namespace sim
