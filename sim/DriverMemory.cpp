/*
 * Carries out the simulator's reads and writes through pointers the driver supplied, so that a bad
 * pointer halts the simulated machine instead of crashing the simulator. Copies go through a
 * guarded routine; on a fault, Refuse words the reason from the current scene and Stop halts the
 * machine, while the caller gets false. Writes are first checked against the allocation or stack
 * they start in. The PeekText functions report failure without halting.
 */
#include "sim/DriverMemory.h"

#include <algorithm>
#include <cstring>

#include "sim/BootContext.h"
#include "sim/Firmware.h"
#include "sim/Processor.h"
#include "sim/Text.h"

namespace sim {

DriverMemory::DriverMemory(Machine& machine, std::function<FaultScene()> scene)
    : machine_(&machine), scene_(std::move(scene)) {}

DriverMemory& DriverMemory::Current() {
  if (BootContext* context = CurrentContext(); context != nullptr && context->memory != nullptr) {
    return *context->memory;
  }
  // Serves calls made with no current boot, or with one that has no driver memory, so callers need
  // no null check.
  static DriverMemory detached;
  return detached;
}

void DriverMemory::Stop(std::string reason, HaltKind kind) {
  if (machine_ != nullptr) {
    machine_->Stop(std::move(reason), kind);
  }
}

// The failing paths in this file return false after Stop and do not leave the processor
// themselves; that is done here, once the machine is seen to be halted.
void DriverMemory::EndRunIfHalted() {
  Processor* cpu = Processor::Current();
  if (machine_ != nullptr && machine_->Halted() && cpu != nullptr) {
    cpu->Abandon(); // returns at once when not on the processor
  }
}

void DriverMemory::Refuse(const AccessName& what, const MemoryFault& fault) {
  // The scene is asked for only after this check, here and in WithinBlock and Code, because
  // without a machine there may be no scene function to call.
  if (machine_ == nullptr) {
    return;
  }
  // A general-protection fault, unlike a page fault, does not give the address, so there is no
  // location to describe.
  if (!fault.addressKnown) {
    Stop(what.Text() + ": a general-protection fault " + kNoAddressNamed, HaltKind::MemoryFault);
    return;
  }
  FaultVerdict where = DescribeAddress(fault.address, scene_());
  Stop(Sprintf("%s: invalid %s of 0x%016llX", what.Text().c_str(), fault.write ? "write" : "read",
               static_cast<unsigned long long>(fault.address)) +
           where.reason,
       HaltKind::MemoryFault);
}

bool DriverMemory::Read(const void* from, void* to, std::size_t size, AccessName what) {
  MemoryFault fault;
  if (GuardedCopy(to, from, size, &fault)) {
    return true;
  }
  fault.write = false; // the simulator's side is always reachable
  Refuse(what, fault);
  return false;
}

// Catches a write that starts inside a known block and runs past its end, before any byte is
// changed. A guard page alone would miss a short overrun into alignment slack: 16 bytes written to
// a 13-byte pool block stop here because only 13 remain.
bool DriverMemory::WithinBlock(const void* to, std::size_t size, const AccessName& what) {
  if (machine_ == nullptr || size == 0) {
    return true;
  }
  const FaultScene scene = scene_();
  const auto at = reinterpret_cast<std::uintptr_t>(to);
  std::uintptr_t end = 0;
  std::string block;
  if (const Allocation* allocation =
          scene.firmware != nullptr ? scene.firmware->AllocationAt(to) : nullptr) {
    end = reinterpret_cast<std::uintptr_t>(allocation->address) + allocation->size;
    block = Sprintf("%s allocation #%llu (%zu bytes)", allocation->pages ? "pages" : "pool",
                    static_cast<unsigned long long>(allocation->serial), allocation->size);
  } else if (const auto stack = reinterpret_cast<std::uintptr_t>(scene.stackBase);
             stack != 0 && at >= stack && at < stack + Processor::kStackSize) {
    end = stack + Processor::kStackSize;
    block = Sprintf("the processor's stack (%zu KiB)", Processor::kStackSize / 1024);
  } else {
    // An address in neither an allocation nor the stack passes; if it is unreachable, the guarded
    // copy finds out.
    return true;
  }
  // Comparing with the room left avoids computing at + size, which a huge size could wrap round to
  // a small address.
  if (size <= end - at) {
    return true;
  }
  Stop(Sprintf("%s: the write of 0x%llX bytes at 0x%016llX runs past ", what.Text().c_str(),
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(at)) +
           block,
       HaltKind::MemoryFault);
  return false;
}

bool DriverMemory::Write(void* to, const void* from, std::size_t size, AccessName what) {
  if (!WithinBlock(to, size, what)) {
    return false;
  }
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
// Bytes and string units read per guarded call into a vector or a string.
constexpr std::size_t kReadChunk = 64 * 1024;
} // namespace

bool DriverMemory::ReadBytes(const void* from, std::size_t size, std::vector<std::uint8_t>* out,
                             AccessName what) {
  const auto* in = static_cast<const std::uint8_t*>(from);
  out->clear();
  // The vector grows only as data proves readable, so a wild size faults before its full amount is
  // allocated. 150000 bytes are read as 65536, 65536 and 18928. On failure the vector is left
  // empty, not partly filled.
  for (std::size_t done = 0; done < size;) {
    const std::size_t length = std::min(kReadChunk, size - done);
    out->resize(done + length);
    if (!Read(in + done, out->data() + done, length, what)) {
      out->clear();
      return false;
    }
    done += length;
  }
  return true;
}

bool DriverMemory::ReadString(const CHAR16* from, std::u16string* out, AccessName what) {
  out->clear();
  // Here the chunk counts 16-bit units, not bytes. A length equal to the chunk means no terminator
  // was found yet: a string of exactly 65536 units takes a second round, which finds length 0 and
  // copies just the terminator.
  for (const CHAR16* at = from;; at += kReadChunk) {
    std::size_t length = 0;
    MemoryFault fault;
    if (!GuardedLength16(at, kReadChunk, &length, &fault)) {
      fault.write = false;
      out->clear();
      Refuse(what, fault);
      return false;
    }
    // The terminator too: under the address sanitizer the copy checks every unit read.
    const std::size_t units = length < kReadChunk ? length + 1 : length;
    const std::size_t before = out->size();
    out->resize(before + units);
    if (!Read(at, out->data() + before, units * sizeof(CHAR16), what)) {
      out->clear();
      return false;
    }
    if (length < kReadChunk) {
      // Drops the terminator that was copied along with the last piece.
      out->pop_back();
      return true;
    }
  }
}

// In chunks through a buffer of the simulator's, from the end when the destination lies
// above an overlapping source.
bool DriverMemory::Move(void* to, const void* from, std::size_t size, AccessName what) {
  std::uint8_t chunk[kChunk];
  auto* out = static_cast<std::uint8_t*>(to);
  const auto* in = static_cast<const std::uint8_t*>(from);
  // Copying upward would overwrite source bytes not yet read. With 10000 bytes moved up by 100,
  // the chunks start at offsets 5904, 1808 and 0, the last being 1808 bytes long.
  const bool backward = out > in && out < in + size;
  // The whole range is checked first; the check in each Write sees just its own chunk and would
  // stop only after earlier chunks had been written.
  if (!WithinBlock(to, size, what)) {
    return false;
  }
  for (std::size_t done = 0; done < size;) {
    // Asked before each chunk, so a copy of enormous size cannot outlast the watchdog.
    if (WatchdogExpired()) {
      return false; // the service's return ends the run
    }
    const std::size_t length = std::min(kChunk, size - done);
    const std::size_t at = backward ? size - done - length : done;
    if (!Read(in + at, chunk, length, what) || !Write(out + at, chunk, length, what)) {
      return false;
    }
    done += length;
  }
  return true;
}

bool DriverMemory::Fill(void* to, std::size_t size, std::uint8_t value, AccessName what) {
  std::uint8_t chunk[kChunk];
  // One chunk is filled once and written repeatedly, the last time perhaps in part.
  std::memset(chunk, value, sizeof(chunk));
  if (!WithinBlock(to, size, what)) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(to);
  for (std::size_t done = 0; done < size;) {
    if (WatchdogExpired()) {
      return false; // the service's return ends the run
    }
    const std::size_t length = std::min(kChunk, size - done);
    if (!Write(out + done, chunk, length, what)) {
      return false;
    }
    done += length;
  }
  return true;
}

std::optional<std::string> DriverMemory::PeekText(const char* from, std::size_t max) {
  std::string text;
  // Reads one byte at a time, so text that ends just before an unreadable page is still found. The
  // terminator counts towards max: with max 4, "abc" is returned but "abcd" gives nothing.
  for (std::size_t i = 0; i < max; i++) {
    char c;
    if (!Peek(from + i, &c, 1)) {
      return std::nullopt;
    }
    if (c == '\0') {
      return text;
    }
    text.push_back(c);
  }
  return std::nullopt;
}

std::optional<std::u16string> DriverMemory::PeekText(const CHAR16* from, std::size_t max) {
  std::size_t length = 0;
  // A length of max means that no terminator was found within the limit, so the text is rejected
  // rather than cut short.
  if (!GuardedLength16(from, max, &length, nullptr) || length == max) {
    return std::nullopt;
  }
  std::u16string text(length, u'\0');
  if (!Peek(from, text.data(), length * sizeof(CHAR16))) {
    return std::nullopt;
  }
  return text;
}

bool DriverMemory::Code(const void* function, AccessName what) {
  auto address = reinterpret_cast<std::uintptr_t>(function);
  // Judges the pointer by its address alone, without calling it. A bad one gives false, and also
  // halts the machine when there is one.
  if (InImageCode(address)) {
    return true;
  }
  if (machine_ == nullptr) {
    return false;
  }
  FaultVerdict where = DescribeAddress(address, scene_());
  Stop(Sprintf("%s is 0x%016llX, not code of a loaded image", what.Text().c_str(),
               static_cast<unsigned long long>(address)) +
           where.reason,
       HaltKind::MemoryFault);
  return false;
}

} // namespace sim
