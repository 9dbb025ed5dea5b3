// The silicon and board part of a platform profile: KTI host data, the system-information
// block, the static pointer table, the processor model, the board's I/O expander and the
// clocks (TSC, PM timer and its decode).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "sim/profile/ProfileKeys.h"

namespace sim {

class ProfileTable;

struct KtiProfile {
  // Another module already published the protocol.
  bool preinstalled = KeyDefault<bool>("[silicon.kti] preinstalled");
  std::optional<unsigned> missingBlock; // this block's HOB is left out
  std::optional<unsigned> shortBlock;   // this block's HOB carries 8 bytes too few
  std::uint32_t socketMask = KeyDefault<std::uint32_t>("[silicon.kti] socket_mask"); // 4243
  std::array<std::uint8_t, 4> chopValid{};                          // per-socket record + 918
  std::array<std::uint8_t, 4> chop{};                               // per-socket record + 919
  std::uint8_t hbm = KeyDefault<std::uint8_t>("[silicon.kti] hbm"); // block 1 offset 9157

  bool operator==(const KtiProfile&) const = default;
};

struct SystemInfoProfile {
  bool present = KeyDefault<bool>("[silicon.system_info] present");
  // Block offsets 319 and 1786.
  std::uint32_t mmcfgBase = KeyDefault<std::uint32_t>("[silicon.system_info] mmcfg_base");
  std::uint8_t bootSocket = KeyDefault<std::uint8_t>("[silicon.system_info] boot_socket");

  bool operator==(const SystemInfoProfile&) const = default;
};

// What entry 10 of the static pointer table holds.
enum class CpuRecordKind { Filled, Unsigned, None };

struct StaticPointerTableProfile {
  bool hob = KeyDefault<bool>("[silicon.static_pointer_table] hob");
  CpuRecordKind record = CpuRecordKind::Filled; // the key's choices, in order

  bool operator==(const StaticPointerTableProfile&) const = default;
};

// MSR 0x128's valid bit.
inline constexpr std::uint64_t kCpuBusNoValid = 1ULL << 63;

struct CpuProfile {
  // CPUID leaf 1 EAX: signature 0x806F, stepping 8.
  std::uint32_t cpuidEax = KeyDefault<std::uint32_t>("[silicon.cpu] cpuid_eax");
  std::uint8_t platformId = KeyDefault<std::uint8_t>("[silicon.cpu] platform_id");
  // MSR 0x128: valid, bus 0x00 and 0x7F.
  std::uint64_t cpuBusNo = (KeyDefault<bool>("[silicon.cpu] cpubusno_valid") ? kCpuBusNoValid : 0) |
                           KeyDefault<std::uint64_t>("[silicon.cpu] cpubusno");
  // Config offset 0x94 at the type's device (chop 3), and 0x90 of device 5 (types 8, 9, 12).
  std::uint32_t chopRegister = KeyDefault<std::uint32_t>("[silicon.cpu] chop_register");
  std::uint32_t dieCountRegister = KeyDefault<std::uint32_t>("[silicon.cpu] die_count_register");
  std::map<std::uint32_t, std::uint64_t> msrs; // any other MSR (0x35, 0x606, 0x614, ...)

  bool operator==(const CpuProfile&) const = default;
};

struct HsioxProfile {
  bool present = KeyDefault<bool>("[silicon.hsiox] present");
  std::uint8_t ioxcfg1 = KeyDefault<std::uint8_t>("[silicon.hsiox] ioxcfg1");
  std::uint8_t ioxcfg2 = KeyDefault<std::uint8_t>("[silicon.hsiox] ioxcfg2");
  // Status reads with Write Port Pending set first.
  unsigned writePortPendingReads = KeyDefault<unsigned>("[silicon.hsiox] write_port_pending_reads");
  bool writePortPendingStuck = KeyDefault<bool>("[silicon.hsiox] write_port_pending_stuck");
  // The ready states after 0x80 and 0x81 are reached.
  bool ready = KeyDefault<bool>("[silicon.hsiox] ready");
  // Port 9: processors 1 and 2 present.
  std::uint8_t presence = KeyDefault<std::uint8_t>("[silicon.hsiox] presence");
  std::map<std::uint16_t, std::uint8_t> ports; // other expander port bytes
  // Status reads with bit 0 set, at power-on and after each 0x80 and 0x81 command.
  unsigned busyReads = KeyDefault<unsigned>("[silicon.hsiox] busy_reads");

  bool operator==(const HsioxProfile&) const = default;
};

struct TimerProfile {
  // Hz the time-stamp counter counts at.
  std::uint64_t tscFrequency = KeyDefault<std::uint64_t>("[silicon.timer] tsc_frequency");
  std::optional<std::uint64_t> frequencyHob; // the performance-counter-frequency HOB's value
  // The PMC's ACPI decode starts enabled.
  bool acpiDecode = KeyDefault<bool>("[silicon.timer] acpi_decode");
  // The PM timer's 24-bit count at time 0.
  std::uint32_t pmTimerStart = KeyDefault<std::uint32_t>("[silicon.timer] pm_timer_start");
  // False: nothing answers at the timer's port (reads are all ones).
  bool pmTimer = KeyDefault<bool>("[silicon.timer] pm_timer");

  bool operator==(const TimerProfile&) const = default;
};

struct SiliconProfile {
  KtiProfile kti;
  SystemInfoProfile systemInfo;
  StaticPointerTableProfile staticPointerTable;
  CpuProfile cpu;
  HsioxProfile hsiox;
  TimerProfile timer;
  std::uint8_t smiEnable = KeyDefault<std::uint8_t>("[silicon] smi_enable"); // port 0x530

  bool operator==(const SiliconProfile&) const = default;
};

// Reads the [silicon] table of a profile.
void ParseSilicon(ProfileTable& table, SiliconProfile& silicon);

} // namespace sim
