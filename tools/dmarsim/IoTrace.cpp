/*
 * Turns the accesses recorded during a boot into a numbered list of port and MMIO accesses,
 * optionally narrowed by device or address, and prints it. ParseIoFilter makes the filter from
 * text. BuildIoSection walks the trace once, numbering each I/O access before it asks Matches
 * whether to keep it, and stores the kept ones with their text line. PrintIoSection needs only
 * that section, so other output can reuse the same numbers.
 */
#include "tools/dmarsim/IoTrace.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "sim/Text.h"

namespace dmarsim {

namespace {

// The whole item as one number, decimal or 0x hexadecimal.
bool ParseNumber(const std::string& text, std::uint64_t* value) {
  // A bare "0x" is too short to count as hexadecimal; read as decimal, it stops at the x and is
  // refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  // from_chars skips no spaces, takes no sign for an unsigned type and reports overflow; with the
  // end check this refuses " 80", "-1" and "80h".
  auto [end, error] = std::from_chars(first, last, *value, hex ? 16 : 10);
  return first != last && error == std::errc() && end == last;
}

bool InEcam(const sim::Access& access) {
  return access.address >= sim::Machine::kEcamBase &&
         access.address < sim::Machine::kEcamBase + sim::Machine::kEcamSize;
}

bool IsMmio(const sim::Access& access) {
  return access.kind == sim::Access::Kind::MmioRead || access.kind == sim::Access::Kind::MmioWrite;
}

} // namespace

const std::vector<std::string>& IoDeviceNames() {
  static const std::vector<std::string> kNames = {"cmos",     "superio",  "com1",  "com2",
                                                  "delay",    "progress", "hsiox", "smi-enable",
                                                  "pm-timer", "ecam",     "none"};
  return kNames;
}

IoFilter ParseIoFilter(const std::string& text) {
  IoFilter filter;
  filter.text = text;
  std::size_t start = 0;
  // The bound is inclusive so that an empty text or a trailing comma still yields an empty item,
  // which is refused: "com1," gets a second pass with start 5, its size. After the last item start
  // is size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    const auto& names = IoDeviceNames();
    // Names are tried before the dash is looked for, since smi-enable and pm-timer contain one and
    // would otherwise be split as ranges.
    if (std::find(names.begin(), names.end(), item) != names.end()) {
      filter.devices.push_back(item);
      continue;
    }
    std::uint64_t low = 0, high = 0;
    std::size_t dash = item.find('-');
    // A single number becomes a range of one, 0x80 giving 0x80 to 0x80; a range with its ends
    // reversed is refused.
    bool ok = dash == std::string::npos
                  ? ParseNumber(item, &low) && (high = low, true)
                  : ParseNumber(item.substr(0, dash), &low) &&
                        ParseNumber(item.substr(dash + 1), &high) && low <= high;
    if (!ok) {
      std::string known;
      for (const auto& name : names) {
        known += (known.empty() ? "" : ", ") + name;
      }
      throw std::invalid_argument("'" + item + "' is neither a device (" + known +
                                  ") nor a port range such as 0x3F8-0x3FF");
    }
    filter.ranges.push_back({low, high});
  }
  return filter;
}

bool IsIoAccess(const sim::Access& access) {
  return access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite ||
         IsMmio(access);
}

std::string IoDeviceName(const sim::BootRecord& boot, const sim::Access& access) {
  // MMIO is named by its address alone; the recorded device number counts just for ports, where 0
  // means that nothing answered.
  if (IsMmio(access)) {
    return InEcam(access) ? "ecam" : "none";
  }
  return access.device == 0 ? "none" : boot.DeviceName(access.device);
}

bool Matches(const IoFilter& filter, const sim::BootRecord& boot, const sim::Access& access) {
  if (!IsIoAccess(access)) {
    return false;
  }
  if (filter.Empty()) {
    return true;
  }
  // Ranges and names are alternatives, so one hit is enough. A range is compared with the access's
  // first address and covers ports and MMIO alike.
  for (const auto& [low, high] : filter.ranges) {
    if (access.address >= low && access.address <= high) {
      return true;
    }
  }
  const std::string name = IoDeviceName(boot, access);
  return std::find(filter.devices.begin(), filter.devices.end(), name) != filter.devices.end();
}

std::string IoLine(const sim::BootRecord& boot, const sim::Access& access) {
  const bool mmio = IsMmio(access);
  const bool read =
      access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::MmioRead;
  // The value is padded to two hex digits per byte of width, so a 2-byte read of 5 shows as
  // 0x0005.
  std::string text =
      sim::Sprintf(mmio ? "%-5s 0x%08llX/%u = 0x%0*llX" : "%-5s 0x%04llX/%u = 0x%0*llX",
                   mmio ? (read ? "read" : "write") : (read ? "in" : "out"),
                   static_cast<unsigned long long>(access.address), access.width, 2 * access.width,
                   static_cast<unsigned long long>(access.value));
  if (access.repeat > 1) {
    text += sim::Sprintf(" (x%u)", access.repeat);
  }
  std::string device = IoDeviceName(boot, access);
  if (device == "ecam") {
    // Bus, device and function of the configuration access, and the register.
    const std::uint64_t offset = access.address - sim::Machine::kEcamBase;
    // Bits 20 and up hold the bus, 15 to 19 the device, 12 to 14 the function and 0 to 11 the
    // register: offset 0xFA010 gives 00:1F.2+0x010.
    device +=
        sim::Sprintf(" %02llX:%02llX.%llX+0x%03llX", static_cast<unsigned long long>(offset >> 20),
                     static_cast<unsigned long long>((offset >> 15) & 0x1F),
                     static_cast<unsigned long long>((offset >> 12) & 7),
                     static_cast<unsigned long long>(offset & 0xFFF));
  }
  return text + "  " + device;
}

IoSection BuildIoSection(const sim::BootRecord& boot, const IoFilter& filter, std::size_t first) {
  IoSection section;
  section.filter = filter.text;
  const auto& trace = boot.trace;
  auto phase = boot.phases.begin();
  // A phase begins with the next port or MMIO access after its mark.
  auto markPhasesUpTo = [&](std::size_t index) {
    // Phases must be in order of their access index. Those marked before first are passed over
    // unstored; the others get the number the next I/O access will receive, so after 4 counted
    // accesses a phase starts at 5.
    for (; phase != boot.phases.end() && phase->access <= index; ++phase) {
      if (phase->access >= first) {
        section.phases.push_back({section.total + 1, phase->name});
      }
    }
  };
  for (std::size_t i = first; i < trace.size(); i++) {
    const sim::Access& access = trace[i];
    // Must run before the count goes up, or a phase would get the number after its first access.
    markPhasesUpTo(i);
    if (!IsIoAccess(access)) {
      continue;
    }
    section.total++;
    if (!Matches(filter, boot, access)) {
      continue;
    }
    const bool port =
        access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::IoWrite;
    const bool read =
        access.kind == sim::Access::Kind::IoRead || access.kind == sim::Access::Kind::MmioRead;
    section.accesses.push_back({section.total, port, read, access.address, access.width,
                                access.value, access.repeat, IoDeviceName(boot, access),
                                IoLine(boot, access)});
  }
  // Phases marked after the last access are stored too, with total + 1, a number no access has.
  markPhasesUpTo(SIZE_MAX);
  if (boot.halt) {
    section.halted = boot.halt->reason;
  }
  return section;
}

void PrintIoSection(const IoSection& section, std::ostream& out) {
  out << sim::Sprintf("Port and MMIO accesses (%zu of %zu", section.accesses.size(), section.total)
      << (section.filter.empty()
              ? std::string()
              : "; filter " + section.filter + ": each numbered by its place among all of them")
      << "; identical reads in a row folded)\n";
  auto phase = section.phases.begin();
  auto printPhasesBefore = [&](std::size_t number) {
    // The comparison is <=, so when the filter dropped a phase's first access, the heading still
    // appears ahead of the next kept one.
    for (; phase != section.phases.end() && phase->firstNumber <= number; ++phase) {
      out << "  -- " << phase->name << "\n";
    }
  };
  for (const IoSection::Record& access : section.accesses) {
    printPhasesBefore(access.number);
    out << sim::Sprintf("  %7zu  ", access.number) << access.line << "\n";
  }
  printPhasesBefore(SIZE_MAX);
  if (section.halted) {
    out << "  -- machine halted: " << *section.halted << "\n";
  }
}

void PrintIoTrace(const sim::BootRecord& boot, const IoFilter& filter, std::ostream& out,
                  std::size_t first) {
  PrintIoSection(BuildIoSection(boot, filter, first), out);
}

} // namespace dmarsim
