#include "sim/platform/SiliconPlatform.h"

#include <cstring>

#include "Guid/StaticPointerTable.h"
#include "Library/AcpiTimerLib.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/CpuPresenceLib.h"
#include "Protocol/KtiHostData.h"
#include "Protocol/SystemInfo.h"
#include "sim/devices/PmTimer.h"

namespace sim {

namespace {

constexpr std::size_t kBlockSizes[3] = {KTI_HOST_DATA0_SIZE, KTI_HOST_DATA1_SIZE,
                                        KTI_HOST_DATA2_SIZE};
const EFI_GUID* const kBlockGuids[3] = {&gKtiHostData0HobGuid, &gKtiHostData1HobGuid,
                                        &gKtiHostData2HobGuid};
constexpr std::size_t kBlockOffsets[3] = {KTI_HOST_DATA0_OFFSET, KTI_HOST_DATA1_OFFSET,
                                          KTI_HOST_DATA2_OFFSET};
constexpr std::size_t kStaticPointerEntries = 16;
constexpr std::size_t kSystemInfoBlockSize = 4096;

// The processor registers detection reads: the platform flag in MSR 0x17 bits 52:50, the
// bus numbers in MSR 0x128 (bus 0 in bits 7:0, bus 1 in bits 15:8), and the configuration
// registers of the chop (where it sits depends on the processor type) and the die count.
constexpr std::uint32_t kPlatformIdMsr = 0x17;
constexpr unsigned kPlatformIdShift = 50;
constexpr std::uint32_t kCpuBusNumberMsr = 0x128;
struct ConfigRegister {
  unsigned device, function, offset;
};
constexpr ConfigRegister kChopRegisterDevice6 = {6, 0, 0x94};   // types 8, 9, 12 (bus 0)
constexpr ConfigRegister kDieCountRegister = {5, 0, 0x90};      // types 8, 9, 12 (bus 0)
constexpr ConfigRegister kChopRegisterDevice5 = {5, 0, 0x94};   // type 10 (bus 0)
constexpr ConfigRegister kChopRegisterDevice30 = {30, 3, 0x94}; // the others (bus 1)

// The expander port whose bits 7:4 report the processors present.
constexpr std::uint16_t kPresencePort = 9;

void Put32(std::uint8_t* bytes, std::uint32_t value) {
  for (unsigned i = 0; i < 4; i++) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

} // namespace

std::vector<std::uint8_t> KtiHostBlock(const KtiProfile& kti, unsigned type) {
  std::vector<std::uint8_t> block(kBlockSizes[type]);
  // A pattern that differs per block and per offset, so a misplaced copy shows.
  for (std::size_t i = 0; i < block.size(); i++) {
    block[i] = static_cast<std::uint8_t>(i * 7 + type * 0x55 + 1);
  }
  if (type == 1) {
    for (unsigned socket = 0; socket < KTI_MAX_SOCKET; socket++) {
      std::uint8_t* record = block.data() + KTI_SOCKET_RECORD_SIZE * socket;
      record[KTI_SOCKET_CHOP_VALID_OFFSET] = kti.chopValid[socket];
      record[KTI_SOCKET_CHOP_OFFSET] = kti.chop[socket];
    }
    Put32(block.data() + KTI_SOCKET_PRESENCE_OFFSET, kti.socketMask);
    block[KTI_HBM_PRESENT_OFFSET] = kti.hbm;
  }
  return block;
}

std::optional<std::uint8_t> CpuTypeOfSignature(std::uint16_t signature) {
  for (const CPU_SIGNATURE_TYPE* row = mCpuSignatureTypes; row->Signature != 0; row++) {
    if (row->Signature == signature) {
      return row->CpuType;
    }
  }
  return std::nullopt;
}

SiliconPlatform::SiliconPlatform(const SiliconProfile& profile, Machine& machine,
                                 Firmware& firmware, HobBuilder& hobs) {
  AddKtiHostData(profile.kti, firmware, hobs);
  InstallSystemInfo(profile.systemInfo, firmware);
  std::optional<std::uint8_t> type = SetUpProcessor(profile.cpu, machine);
  AddStaticPointerTable(profile, type, hobs);
  AttachBoard(profile, machine);
  SetUpClocks(profile.timer, machine, hobs);
}

// The HOBs of the earlier boot phase, and, when another module got there first, its
// published copy.
void SiliconPlatform::AddKtiHostData(const KtiProfile& kti, Firmware& firmware, HobBuilder& hobs) {
  for (unsigned type = 0; type < 3; type++) {
    if (kti.missingBlock != type) {
      std::vector<std::uint8_t> block = KtiHostBlock(kti, type);
      if (kti.shortBlock == type) {
        block.resize(block.size() - 8); // the record's padding cannot make up for 8 bytes
      }
      hobs.AddGuid(*kBlockGuids[type], block);
    }
  }
  if (kti.preinstalled) {
    preinstalled_.assign(KTI_HOST_DATA_SIZE, 0);
    for (unsigned type = 0; type < 3; type++) {
      auto block = KtiHostBlock(kti, type);
      std::memcpy(preinstalled_.data() + kBlockOffsets[type], block.data(), block.size());
    }
    EFI_HANDLE handle = nullptr;
    firmware.Install(&handle, gKtiHostDataProtocolGuid, preinstalled_.data());
  }
}

void SiliconPlatform::InstallSystemInfo(const SystemInfoProfile& systemInfo, Firmware& firmware) {
  if (!systemInfo.present) {
    return;
  }
  systemInfo_.assign(kSystemInfoBlockSize, 0);
  Put32(systemInfo_.data() + SYSTEM_INFO_SECTION_OFFSET + SYSTEM_INFO_MMCFG_BASE_OFFSET,
        systemInfo.mmcfgBase);
  systemInfo_[SYSTEM_INFO_BOOT_SOCKET_OFFSET] = systemInfo.bootSocket;
  EFI_HANDLE handle = nullptr;
  firmware.Install(&handle, gSystemInfoProtocolGuid, systemInfo_.data());
}

// CPUID, the MSRs and the configuration registers that hold the chop and the die count;
// returns the processor type its signature gives.
std::optional<std::uint8_t> SiliconPlatform::SetUpProcessor(const CpuProfile& cpu,
                                                            Machine& machine) {
  machine.SetCpuid(1, {cpu.cpuidEax, 0, 0, 0});
  machine.SetMsr(kPlatformIdMsr, static_cast<std::uint64_t>(cpu.platformId & 7)
                                     << kPlatformIdShift);
  machine.SetMsr(kCpuBusNumberMsr, cpu.cpuBusNo);
  for (const auto& [index, value] : cpu.msrs) {
    machine.SetMsr(index, value);
  }
  auto signature = static_cast<std::uint16_t>((cpu.cpuidEax >> 4) & 0xFFFF);
  std::optional<std::uint8_t> type = CpuTypeOfSignature(signature);
  unsigned bus0 = cpu.cpuBusNo & 0xFF;
  unsigned bus1 = (cpu.cpuBusNo >> 8) & 0xFF;
  auto put = [&](unsigned bus, const ConfigRegister& where, std::uint32_t value) {
    Put32(machine.PciConfig(bus, where.device, where.function).data() + where.offset, value);
  };
  if (type == 8 || type == 9 || type == 12) {
    put(bus0, kChopRegisterDevice6, cpu.chopRegister);
    put(bus0, kDieCountRegister, cpu.dieCountRegister);
  } else if (type == 10) {
    put(bus0, kChopRegisterDevice5, cpu.chopRegister);
  } else {
    put(bus1, kChopRegisterDevice30, cpu.chopRegister);
  }
  return type;
}

// The static pointer table and the record its entry 10 addresses: filled as the earlier
// boot phase's detection leaves it, or without its signature, or absent.
void SiliconPlatform::AddStaticPointerTable(const SiliconProfile& profile,
                                            std::optional<std::uint8_t> type, HobBuilder& hobs) {
  CPU_AND_REVISION_INFO record{};
  if (profile.staticPointerTable.record == CpuRecordKind::Filled && type) {
    record.Guid = gCpuAndRevisionInfoGuid;
    record.Size = sizeof(record);
    record.CpuType = *type;
    record.Stepping = profile.cpu.cpuidEax & 0xF;
    record.Signature = CPU_AND_REVISION_SIGNATURE;
  }
  std::memcpy(record_.data(), &record, sizeof(record));
  entry10_ = profile.staticPointerTable.record == CpuRecordKind::None
                 ? 0
                 : reinterpret_cast<std::uint64_t>(record_.data());
  if (profile.staticPointerTable.hob) {
    std::vector<std::uint8_t> table(kStaticPointerEntries * 8, 0);
    std::memcpy(table.data() + STATIC_POINTER_CPU_AND_REVISION_ENTRY * 8, &entry10_, 8);
    hobs.AddGuid(gStaticPointerTableHobGuid, table);
  }
}

// The I/O expander with port 9's presence byte, and the SMI-enable byte.
void SiliconPlatform::AttachBoard(const SiliconProfile& profile, Machine& machine) {
  const HsioxProfile& hsiox = profile.hsiox;
  if (hsiox.present) {
    hsiox_ = std::make_shared<HsioxExpander>(
        HsioxExpander::Behaviour{hsiox.ioxcfg1, hsiox.ioxcfg2, hsiox.writePortPendingReads,
                                 hsiox.writePortPendingStuck, hsiox.ready, hsiox.busyReads});
    for (const auto& [port, value] : hsiox.ports) {
      hsiox_->SetPortByte(port, value);
    }
    hsiox_->SetPortByte(kPresencePort, hsiox.presence);
    machine.Attach(HsioxExpander::kFirstPort, HsioxExpander::kLastPort, hsiox_, "hsiox");
  }
  smi_ = std::make_shared<ByteRegister>(profile.smiEnable);
  machine.Attach(SMI_ENABLE_PORT, SMI_ENABLE_PORT, smi_, "smi-enable");
}

// The TSC's frequency, the frequency HOB an earlier phase may leave, and the PM timer
// behind the PMC's ACPI decode (the base programmed when the decode is on).
void SiliconPlatform::SetUpClocks(const TimerProfile& timer, Machine& machine, HobBuilder& hobs) {
  machine.SetTscFrequency(timer.tscFrequency);
  if (timer.frequencyHob) {
    std::vector<std::uint8_t> value(8);
    for (unsigned i = 0; i < 8; i++) {
      value[i] = static_cast<std::uint8_t>(*timer.frequencyHob >> (8 * i));
    }
    hobs.AddGuid(gPerformanceCounterFrequencyHobGuid, value);
  }
  auto& pmc = machine.PciConfig(0, (PMC_ACPI_CONTROL >> 15) & 0x1F, (PMC_ACPI_CONTROL >> 12) & 7);
  Put32(pmc.data() + (PMC_ACPI_BASE & 0xFFF), timer.acpiDecode ? PcdAcpiIoPortBaseAddress : 0);
  Put32(pmc.data() + (PMC_ACPI_CONTROL & 0xFFF), timer.acpiDecode ? PMC_ACPI_CONTROL_ENABLE : 0);
  if (timer.pmTimer) {
    machine.Attach(PmTimer::kPort, PmTimer::kPort + 3,
                   std::make_shared<PmTimer>(machine, pmc, timer.pmTimerStart), "pm-timer");
  }
}

} // namespace sim
