#include "sim/profile/SiliconProfile.h"

#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {

// Up to one byte per socket.
std::array<std::uint8_t, 4> FourBytes(ProfileTable& table, const ProfileKey& key,
                                      std::array<std::uint8_t, 4> value) {
  if (auto list = table.IntegerArray(key)) {
    if (list->size() > 4) {
      table.Fail(ProfileTable::KeyName(key), "at most four values, one per socket");
    }
    value = {};
    for (std::size_t i = 0; i < list->size(); i++) {
      value[i] = static_cast<std::uint8_t>((*list)[i]);
    }
  }
  return value;
}

void ParseKti(ProfileTable& table, KtiProfile& kti) {
  table.Read(Key("[silicon.kti] preinstalled"), kti.preinstalled);
  table.Read(Key("[silicon.kti] missing_block"), kti.missingBlock);
  table.Read(Key("[silicon.kti] short_block"), kti.shortBlock);
  table.Read(Key("[silicon.kti] socket_mask"), kti.socketMask);
  kti.chopValid = FourBytes(table, Key("[silicon.kti] chop_valid"), kti.chopValid);
  kti.chop = FourBytes(table, Key("[silicon.kti] chop"), kti.chop);
  table.Read(Key("[silicon.kti] hbm"), kti.hbm);
  table.Finish();
}

void ParseSystemInfo(ProfileTable& table, SystemInfoProfile& info) {
  table.Read(Key("[silicon.system_info] present"), info.present);
  table.Read(Key("[silicon.system_info] mmcfg_base"), info.mmcfgBase);
  table.Read(Key("[silicon.system_info] boot_socket"), info.bootSocket);
  table.Finish();
}

void ParseStaticPointerTable(ProfileTable& table, StaticPointerTableProfile& spt) {
  table.Read(Key("[silicon.static_pointer_table] hob"), spt.hob);
  spt.record =
      static_cast<CpuRecordKind>(table.Choice(Key("[silicon.static_pointer_table] record")));
  table.Finish();
}

void ParseCpu(ProfileTable& table, CpuProfile& cpu) {
  table.Read(Key("[silicon.cpu] cpuid_eax"), cpu.cpuidEax);
  table.Read(Key("[silicon.cpu] platform_id"), cpu.platformId);
  // TOML integers are signed 64-bit; the valid bit 63 is given as a separate key.
  std::uint64_t busno = cpu.cpuBusNo & ~kCpuBusNoValid;
  bool valid = (cpu.cpuBusNo & kCpuBusNoValid) != 0;
  table.Read(Key("[silicon.cpu] cpubusno"), busno);
  table.Read(Key("[silicon.cpu] cpubusno_valid"), valid);
  cpu.cpuBusNo = (valid ? kCpuBusNoValid : 0) | busno;
  table.Read(Key("[silicon.cpu] chop_register"), cpu.chopRegister);
  table.Read(Key("[silicon.cpu] die_count_register"), cpu.dieCountRegister);
  constexpr const ProfileKey& kMsrs = Key("[silicon.cpu] msrs");
  if (auto msrs = table.Table(kMsrs)) {
    for (const std::string& key : msrs->Keys()) {
      auto index = static_cast<std::uint32_t>(msrs->KeyNumber(key, kMsrs.max));
      cpu.msrs[index] = static_cast<std::uint64_t>(msrs->Integer(key, INT64_MIN, INT64_MAX));
    }
    msrs->Finish();
  }
  table.Finish();
}

void ParseHsiox(ProfileTable& table, HsioxProfile& hsiox) {
  table.Read(Key("[silicon.hsiox] present"), hsiox.present);
  table.Read(Key("[silicon.hsiox] ioxcfg1"), hsiox.ioxcfg1);
  table.Read(Key("[silicon.hsiox] ioxcfg2"), hsiox.ioxcfg2);
  table.Read(Key("[silicon.hsiox] write_port_pending_reads"), hsiox.writePortPendingReads);
  table.Read(Key("[silicon.hsiox] write_port_pending_stuck"), hsiox.writePortPendingStuck);
  table.Read(Key("[silicon.hsiox] ready"), hsiox.ready);
  table.Read(Key("[silicon.hsiox] busy_reads"), hsiox.busyReads);
  table.Read(Key("[silicon.hsiox] presence"), hsiox.presence);
  constexpr const ProfileKey& kPorts = Key("[silicon.hsiox] ports");
  if (auto ports = table.Table(kPorts)) {
    for (const std::string& key : ports->Keys()) {
      auto port = static_cast<std::uint16_t>(ports->KeyNumber(key, kPorts.max));
      hsiox.ports[port] = static_cast<std::uint8_t>(ports->Integer(key, 0, 255));
    }
    ports->Finish();
  }
  table.Finish();
}

void ParseTimer(ProfileTable& table, TimerProfile& timer) {
  table.Read(Key("[silicon.timer] tsc_frequency"), timer.tscFrequency);
  table.Read(Key("[silicon.timer] frequency_hob"), timer.frequencyHob);
  table.Read(Key("[silicon.timer] acpi_decode"), timer.acpiDecode);
  table.Read(Key("[silicon.timer] pm_timer_start"), timer.pmTimerStart);
  table.Read(Key("[silicon.timer] pm_timer"), timer.pmTimer);
  table.Finish();
}

} // namespace

void ParseSilicon(ProfileTable& table, SiliconProfile& silicon) {
  if (auto kti = table.Table("kti")) {
    ParseKti(*kti, silicon.kti);
  }
  if (auto info = table.Table("system_info")) {
    ParseSystemInfo(*info, silicon.systemInfo);
  }
  if (auto spt = table.Table("static_pointer_table")) {
    ParseStaticPointerTable(*spt, silicon.staticPointerTable);
  }
  if (auto cpu = table.Table("cpu")) {
    ParseCpu(*cpu, silicon.cpu);
  }
  if (auto hsiox = table.Table("hsiox")) {
    ParseHsiox(*hsiox, silicon.hsiox);
  }
  if (auto timer = table.Table("timer")) {
    ParseTimer(*timer, silicon.timer);
  }
  table.Read(Key("[silicon] smi_enable"), silicon.smiEnable);
  table.Finish();
}

} // namespace sim
