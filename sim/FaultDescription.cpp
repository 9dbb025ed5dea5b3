/*
 * Turns a recorded fault or a bare address into the wording of a halt reason and picks the halt's
 * kind. DescribeFault sorts by cause, and only an access with a known address can go on to
 * DescribeAddress, which tries the callers' objects, then the driver's image, then the firmware's
 * allocations. A match yields a fragment that starts with its own punctuation, ready to be
 * appended to a sentence; an empty fragment from a helper sends the search on. Pointers in the
 * scene may be null, and their step is then skipped.
 */
#include "sim/FaultDescription.h"

#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <filesystem>

#include "sim/CallerMemory.h"
#include "sim/Firmware.h"
#include "sim/Image.h"
#include "sim/Processor.h"
#include "sim/Text.h"

namespace sim {

// Gives pc as an offset from the load base of its module, so the text does not depend on where the
// module was loaded: base 0x7F0000000000 and pc 0x7F0000001234 give +0x1234. A pc in no module
// comes out as the bare address.
std::string DescribeCode(std::uintptr_t pc, const Image* image) {
  Dl_info code{};
  if (dladdr(reinterpret_cast<void*>(pc), &code) == 0 || code.dli_fbase == nullptr) {
    return Sprintf("0x%016llX", static_cast<unsigned long long>(pc));
  }
  Dl_info entry{};
  // The driver's module is the one that shares its load base with the entry point; it is named by
  // the image's own path instead of the loader's name for it.
  bool driver = image != nullptr &&
                dladdr(reinterpret_cast<void*>(image->EntryPoint()), &entry) != 0 &&
                entry.dli_fbase == code.dli_fbase;
  std::string module = driver ? image->Path().filename().string()
                              : std::filesystem::path(code.dli_fname).filename().string();
  std::string text = Sprintf(
      "%s+0x%llX", module.c_str(),
      static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(code.dli_fbase)));
  if (code.dli_sname != nullptr) {
    // dladdr names the nearest symbol at or below pc, hence "after". A name that does not demangle
    // leaves readable null, which free accepts, and is printed raw.
    int status = -1;
    char* readable = abi::__cxa_demangle(code.dli_sname, nullptr, nullptr, &status);
    text += Sprintf(" (after %s)", status == 0 ? readable : code.dli_sname);
    std::free(readable);
  }
  return text;
}

namespace {

// Farther than this from every allocation, an address is in none of them.
constexpr std::uintptr_t kNearAllocation = 4096;

std::string DescribeAllocation(std::uintptr_t address, const Firmware& firmware) {
  // Nearest allocation: one holding the address, else the closest by distance.
  const Allocation* nearest = nullptr;
  std::uintptr_t best = UINTPTR_MAX;
  for (const Allocation& allocation : firmware.History()) {
    auto begin = reinterpret_cast<std::uintptr_t>(allocation.address);
    std::uintptr_t end = begin + allocation.size;
    // Distances past the end start at 1, so that 0 can only mean inside. For 16 bytes at 0x1000,
    // address 0x100F gives 0, 0x1010 gives 1 and 0xFF8 gives 8; the text takes the 1 off again.
    std::uintptr_t distance = address < begin  ? begin - address
                              : address >= end ? address - end + 1
                                               : 0;
    // The history also holds released blocks, so entries can tie; one whose address the firmware
    // still owns then wins.
    if (distance < best || (distance == best && firmware.Owns(allocation.address))) {
      best = distance;
      nearest = &allocation;
    }
  }
  if (nearest == nullptr || best > kNearAllocation) {
    return "";
  }
  auto begin = reinterpret_cast<std::uintptr_t>(nearest->address);
  std::string what = Sprintf(
      "%s #%llu (%zu bytes at 0x%016llX%s)", nearest->pages ? "pages" : "pool",
      static_cast<unsigned long long>(nearest->serial), nearest->size,
      static_cast<unsigned long long>(begin), firmware.Owns(nearest->address) ? "" : ", released");
  if (best == 0) {
    return ", inside allocation " + what;
  }
  if (address < begin) {
    return Sprintf(", 0x%llX byte(s) before allocation ",
                   static_cast<unsigned long long>(begin - address)) +
           what;
  }
  return Sprintf(", 0x%llX byte(s) past the end of allocation ",
                 static_cast<unsigned long long>(best - 1)) +
         what;
}

// The image's own memory (its code, constants or globals), by offset in its file.
std::string DescribeImageMemory(std::uintptr_t address, const Image* image) {
  Dl_info at{}, entry{};
  if (image == nullptr || dladdr(reinterpret_cast<void*>(address), &at) == 0 ||
      dladdr(reinterpret_cast<void*>(image->EntryPoint()), &entry) == 0 ||
      at.dli_fbase != entry.dli_fbase) {
    return "";
  }
  return Sprintf(
      ", in the image's own memory at %s+0x%llX", image->Path().filename().string().c_str(),
      static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(at.dli_fbase)));
}

const char* TrapName(int signal) {
  switch (signal) {
  case SIGILL:
    return "illegal instruction";
  case SIGFPE:
    return "arithmetic fault (a division by zero or an overflowing division)";
  default:
    return "bus error";
  }
}

} // namespace

FaultVerdict DescribeAddress(std::uintptr_t address, const FaultScene& scene) {
  if (scene.caller != nullptr) {
    // Asked first, so an address just past a caller's object is put down to that object even when
    // an allocation is near as well.
    if (const CallerMemory::Region* region = scene.caller->Before(address)) {
      std::string text =
          Sprintf(", %llu byte(s) past the end of %s at 0x%016llX",
                  static_cast<unsigned long long>(address - region->begin - region->size),
                  region->label.c_str(), static_cast<unsigned long long>(region->begin));
      if (region->note.empty()) {
        return {text, HaltKind::MemoryFault};
      }
      return {text + "; " + region->note, HaltKind::CallerError};
    }
  }
  if (std::string image = DescribeImageMemory(address, scene.image); !image.empty()) {
    return {image, HaltKind::MemoryFault};
  }
  if (scene.firmware != nullptr) {
    if (std::string allocation = DescribeAllocation(address, *scene.firmware);
        !allocation.empty()) {
      return {allocation, HaltKind::MemoryFault};
    }
  }
  return {Sprintf("; 0x%llX is in no allocation, no image and no caller's object",
                  static_cast<unsigned long long>(address)),
          HaltKind::MemoryFault};
}

FaultVerdict DescribeFault(const MemoryFault& fault, const FaultScene& scene) {
  const std::string code = DescribeCode(fault.pc, scene.image);
  // Tested before the signals: a watchdog fault carries signal 0, and its pc is where the run was
  // found, not a failed instruction.
  if (fault.watchdog) {
    return {Sprintf("the driver did not return within %llu ms of CPU time; it was running "
                    "code at %s",
                    static_cast<unsigned long long>(scene.watchdogMilliseconds), code.c_str()),
            HaltKind::Watchdog};
  }
  if (fault.signal == SIGILL || fault.signal == SIGFPE) {
    return {Sprintf("%s by code at %s", TrapName(fault.signal), code.c_str()), HaltKind::Trap};
  }
  if (fault.signal == SIGBUS) {
    return {Sprintf("%s at 0x%016llX by code at %s", TrapName(fault.signal),
                    static_cast<unsigned long long>(fault.address), code.c_str()),
            HaltKind::Trap};
  }
  if (!fault.addressKnown) {
    return {Sprintf("a general-protection fault by code at %s %s", code.c_str(), kNoAddressNamed),
            HaltKind::MemoryFault};
  }
  std::string text =
      Sprintf("invalid %s of 0x%016llX by code at %s", fault.write ? "write" : "read",
              static_cast<unsigned long long>(fault.address), code.c_str());
  auto stack = reinterpret_cast<std::uintptr_t>(scene.stackBase);
  // The guard is the kStackGuardSize bytes just below stackBase, where a stack growing down runs
  // out. DescribeAddress knows nothing of this stack, so the test has to come before it.
  if (stack != 0 && fault.address < stack && fault.address >= stack - Processor::kStackGuardSize) {
    return {text + Sprintf(", in the guard below the processor's stack: the driver used "
                           "more than its %zu KiB of stack",
                           Processor::kStackSize / 1024),
            HaltKind::MemoryFault};
  }
  FaultVerdict where = DescribeAddress(fault.address, scene);
  return {text + where.reason, where.kind};
}

} // namespace sim
