// The silicon and board part of a platform profile: KTI host data, the system-information
// block, the static pointer table, the processor model, the board's I/O expander and the
// clocks (TSC, PM timer and its decode).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace sim {

class ProfileTable;

struct KtiProfile {
  bool preinstalled = false;               // another module already published the protocol
  std::optional<unsigned> missingBlock;    // this block's HOB is left out
  std::optional<unsigned> shortBlock;      // this block's HOB carries 8 bytes too few
  std::uint32_t socketMask = 0x3;          // block 1 offset 4243
  std::array<std::uint8_t, 4> chopValid{}; // per-socket record + 918
  std::array<std::uint8_t, 4> chop{};      // per-socket record + 919
  std::uint8_t hbm = 0;                    // block 1 offset 9157

  bool operator==(const KtiProfile&) const = default;
};

struct SystemInfoProfile {
  bool present = true;
  std::uint32_t mmcfgBase = 0x80000000; // block offset 319
  std::uint8_t bootSocket = 0;          // block offset 1786

  bool operator==(const SystemInfoProfile&) const = default;
};

// What entry 10 of the static pointer table holds.
enum class CpuRecordKind { Filled, Unsigned, None };

struct StaticPointerTableProfile {
  bool hob = true;
  CpuRecordKind record = CpuRecordKind::Filled;

  bool operator==(const StaticPointerTableProfile&) const = default;
};

struct CpuProfile {
  std::uint32_t cpuidEax = 0x806F8;            // CPUID leaf 1 EAX: signature 0x806F, stepping 8
  std::uint8_t platformId = 0;                 // MSR 0x17 bits 52:50
  std::uint64_t cpuBusNo = 0x8000000000007F00; // MSR 0x128: valid, bus 0x00 and 0x7F
  std::uint32_t chopRegister = 0xC0;           // config offset 0x94 at the type's device: chop 3
  std::uint32_t dieCountRegister = 0;          // config offset 0x90 of device 5 (types 8, 9, 12)
  std::map<std::uint32_t, std::uint64_t> msrs; // any other MSR (0x35, 0x606, 0x614, ...)

  bool operator==(const CpuProfile&) const = default;
};

struct HsioxProfile {
  bool present = true;
  std::uint8_t ioxcfg1 = 0x07;
  std::uint8_t ioxcfg2 = 0x34;
  unsigned writePortPendingReads = 0; // status reads with Write Port Pending set first
  bool writePortPendingStuck = false;
  bool ready = true;                           // the ready states after 0x80 and 0x81 are reached
  std::uint8_t presence = 0xCF;                // port 9: processors 1 and 2 present
  std::map<std::uint16_t, std::uint8_t> ports; // other expander port bytes
  // Status reads with bit 0 set, at power-on and after each 0x80 and 0x81 command.
  unsigned busyReads = 0;

  bool operator==(const HsioxProfile&) const = default;
};

struct TimerProfile {
  std::uint64_t tscFrequency = 2000000000;   // Hz the time-stamp counter counts at
  std::optional<std::uint64_t> frequencyHob; // the performance-counter-frequency HOB's value
  bool acpiDecode = false;                   // the PMC's ACPI decode starts enabled
  std::uint32_t pmTimerStart = 0;            // the PM timer's 24-bit count at time 0
  bool pmTimer = true; // false: nothing answers at the timer's port (reads are all ones)

  bool operator==(const TimerProfile&) const = default;
};

struct SiliconProfile {
  KtiProfile kti;
  SystemInfoProfile systemInfo;
  StaticPointerTableProfile staticPointerTable;
  CpuProfile cpu;
  HsioxProfile hsiox;
  TimerProfile timer;
  std::uint8_t smiEnable = 0x03; // the byte at port 0x530

  bool operator==(const SiliconProfile&) const = default;
};

// Reads the [silicon] table of a profile.
void ParseSilicon(ProfileTable& table, SiliconProfile& silicon);

} // namespace sim
