// The silicon and board as the profile describes them: the KTI host-data HOBs (or the
// protocol another module already published), the system-information block protocol,
// the static-pointer-table HOB with its processor record, the processor model and its
// configuration registers, the HSIOX I/O expander, the SMI-enable byte, and the clocks
// (TSC frequency, the frequency HOB, the PMC's ACPI decode and the PM timer).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/Firmware.h"
#include "sim/HobBuilder.h"
#include "sim/Machine.h"
#include "sim/devices/HsioxExpander.h"
#include "sim/profile/SiliconProfile.h"

namespace sim {

// The bytes of KTI host-data block Type (0 to 2) as the earlier boot phase leaves them:
// a fill pattern, with block 1's fields set from the profile.
std::vector<std::uint8_t> KtiHostBlock(const KtiProfile& kti, unsigned type);
// The processor type detection gives for a CPUID signature (EAX bits 19:4), if any.
std::optional<std::uint8_t> CpuTypeOfSignature(std::uint16_t signature);

class SiliconPlatform {
public:
  // Adds the HOBs (before the list is built), installs the protocols, sets up the CPU
  // and attaches the devices.
  SiliconPlatform(const SiliconProfile& profile, Machine& machine, Firmware& firmware,
                  HobBuilder& hobs);

  // The KTI buffer another module published, when the profile says so.
  std::uint8_t* PreinstalledKti() { return preinstalled_.empty() ? nullptr : preinstalled_.data(); }
  std::uint8_t* SystemInfoBlock() { return systemInfo_.empty() ? nullptr : systemInfo_.data(); }
  std::size_t SystemInfoSize() const { return systemInfo_.size(); }
  // The processor type and revision record that entry 10 addresses.
  std::uint8_t* CpuRecord() { return record_.data(); }
  std::uint64_t Entry10() const { return entry10_; }
  HsioxExpander* Hsiox() { return hsiox_.get(); }
  std::uint8_t SmiEnable() const { return smi_->Value(); }

private:
  void AddKtiHostData(const KtiProfile& kti, Firmware& firmware, HobBuilder& hobs);
  void InstallSystemInfo(const SystemInfoProfile& systemInfo, Firmware& firmware);
  std::optional<std::uint8_t> SetUpProcessor(const CpuProfile& cpu, Machine& machine);
  void AddStaticPointerTable(const SiliconProfile& profile, std::optional<std::uint8_t> type,
                             HobBuilder& hobs);
  void AttachBoard(const SiliconProfile& profile, Machine& machine);
  void SetUpClocks(const TimerProfile& timer, Machine& machine, HobBuilder& hobs);

  std::vector<std::uint8_t> preinstalled_;
  std::vector<std::uint8_t> systemInfo_;
  std::array<std::uint8_t, 32> record_{};
  std::uint64_t entry10_ = 0;
  std::shared_ptr<HsioxExpander> hsiox_;
  std::shared_ptr<ByteRegister> smi_;
};

} // namespace sim
