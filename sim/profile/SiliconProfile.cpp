/*
 * Overlays the [silicon] table of a profile on a SiliconProfile that already holds values, so a
 * key that is absent leaves its field as it was. ParseSilicon hands each sub-table to its own
 * parser, which range-checks values through ProfileTable before narrowing them and ends with
 * Finish to reject unknown keys. Errors leave as ProfileError exceptions, and fields assigned
 * before the throw keep their new values.
 */
#include "sim/profile/SiliconProfile.h"

#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {

// Returns the value passed in when the key is absent; otherwise the list replaces all four bytes.
std::array<std::uint8_t, 4> FourBytes(ProfileTable& table, const std::string& key,
                                      std::array<std::uint8_t, 4> value) {
  if (auto list = table.IntegerArray(key, 0, 255)) {
    if (list->size() > 4) {
      table.Fail(key, "at most four values, one per socket");
    }
    // Clearing first means a short list does not mix with the old bytes: [1, 2] over {9, 9, 9, 9}
    // gives {1, 2, 0, 0}, and an empty list gives all zeros.
    value = {};
    for (std::size_t i = 0; i < list->size(); i++) {
      value[i] = static_cast<std::uint8_t>((*list)[i]);
    }
  }
  return value;
}

void ParseKti(ProfileTable& table, KtiProfile& kti) {
  kti.preinstalled = table.Boolean("preinstalled").value_or(kti.preinstalled);
  // Block numbers run from 0 to 2, and 0 is a real block, so "no block" is the unset optional. An
  // absent key leaves it as it was, and no value of the key can unset it again.
  if (auto block = table.Integer("missing_block", 0, 2)) {
    kti.missingBlock = static_cast<unsigned>(*block);
  }
  if (auto block = table.Integer("short_block", 0, 2)) {
    kti.shortBlock = static_cast<unsigned>(*block);
  }
  // The upper bound equals the field's maximum, so the cast loses nothing; the other narrowed
  // fields here follow the same pattern.
  kti.socketMask = static_cast<std::uint32_t>(
      table.Integer("socket_mask", 0, 0xFFFFFFFF).value_or(kti.socketMask));
  kti.chopValid = FourBytes(table, "chop_valid", kti.chopValid);
  kti.chop = FourBytes(table, "chop", kti.chop);
  kti.hbm = static_cast<std::uint8_t>(table.Integer("hbm", 0, 255).value_or(kti.hbm));
  table.Finish();
}

void ParseSystemInfo(ProfileTable& table, SystemInfoProfile& info) {
  info.present = table.Boolean("present").value_or(info.present);
  info.mmcfgBase = static_cast<std::uint32_t>(
      table.Integer("mmcfg_base", 0, 0xFFFFFFFF).value_or(info.mmcfgBase));
  info.bootSocket =
      static_cast<std::uint8_t>(table.Integer("boot_socket", 0, 255).value_or(info.bootSocket));
  table.Finish();
}

void ParseStaticPointerTable(ProfileTable& table, StaticPointerTableProfile& spt) {
  spt.hob = table.Boolean("hob").value_or(spt.hob);
  // The words are matched exactly, and any other text is an error instead of falling back to the
  // current kind.
  if (auto record = table.String("record")) {
    if (*record == "filled") {
      spt.record = CpuRecordKind::Filled;
    } else if (*record == "unsigned") {
      spt.record = CpuRecordKind::Unsigned;
    } else if (*record == "none") {
      spt.record = CpuRecordKind::None;
    } else {
      table.Fail("record", "expected \"filled\", \"unsigned\" or \"none\"");
    }
  }
  table.Finish();
}

void ParseCpu(ProfileTable& table, CpuProfile& cpu) {
  cpu.cpuidEax =
      static_cast<std::uint32_t>(table.Integer("cpuid_eax", 0, 0xFFFFFFFF).value_or(cpu.cpuidEax));
  cpu.platformId =
      static_cast<std::uint8_t>(table.Integer("platform_id", 0, 7).value_or(cpu.platformId));
  // TOML integers are signed 64-bit; the valid bit 63 is given as a separate key.
  if (auto busno = table.Integer("cpubusno", 0, INT64_MAX)) {
    // Replaces the low 63 bits and keeps bit 63: 0x8000000000007F00 with cpubusno = 0x1F00 becomes
    // 0x8000000000001F00.
    cpu.cpuBusNo = (cpu.cpuBusNo & (1ULL << 63)) | static_cast<std::uint64_t>(*busno);
  }
  if (auto valid = table.Boolean("cpubusno_valid")) {
    // Touches bit 63 alone, so either key can be given without the other and the bus bits survive
    // cpubusno_valid = false.
    cpu.cpuBusNo = *valid ? cpu.cpuBusNo | (1ULL << 63) : cpu.cpuBusNo & ~(1ULL << 63);
  }
  cpu.chopRegister = static_cast<std::uint32_t>(
      table.Integer("chop_register", 0, 0xFFFFFFFF).value_or(cpu.chopRegister));
  cpu.dieCountRegister = static_cast<std::uint32_t>(
      table.Integer("die_count_register", 0, 0xFFFFFFFF).value_or(cpu.dieCountRegister));
  if (auto msrs = table.Table("msrs")) {
    // Entries are merged into the map: registers not listed keep their values. Two spellings of
    // one number, such as "16" and "0x10", reach the same entry, and the later one in this walk
    // stays.
    for (const std::string& key : msrs->Keys()) {
      auto index = static_cast<std::uint32_t>(msrs->KeyNumber(key, 0xFFFFFFFF));
      // The full signed range is accepted so that bit 63 can be set with a negative number: -1
      // stores 0xFFFFFFFFFFFFFFFF. The key came from Keys(), so Integer either returns a value or
      // throws, and it also marks the key for Finish.
      cpu.msrs[index] = static_cast<std::uint64_t>(*msrs->Integer(key, INT64_MIN, INT64_MAX));
    }
    msrs->Finish();
  }
  table.Finish();
}

void ParseHsiox(ProfileTable& table, HsioxProfile& hsiox) {
  hsiox.present = table.Boolean("present").value_or(hsiox.present);
  hsiox.ioxcfg1 =
      static_cast<std::uint8_t>(table.Integer("ioxcfg1", 0, 255).value_or(hsiox.ioxcfg1));
  hsiox.ioxcfg2 =
      static_cast<std::uint8_t>(table.Integer("ioxcfg2", 0, 255).value_or(hsiox.ioxcfg2));
  hsiox.writePortPendingReads = static_cast<unsigned>(
      table.Integer("write_port_pending_reads", 0, 1000000).value_or(hsiox.writePortPendingReads));
  hsiox.writePortPendingStuck =
      table.Boolean("write_port_pending_stuck").value_or(hsiox.writePortPendingStuck);
  hsiox.ready = table.Boolean("ready").value_or(hsiox.ready);
  hsiox.busyReads =
      static_cast<unsigned>(table.Integer("busy_reads", 0, 1000000).value_or(hsiox.busyReads));
  hsiox.presence =
      static_cast<std::uint8_t>(table.Integer("presence", 0, 255).value_or(hsiox.presence));
  if (auto ports = table.Table("ports")) {
    for (const std::string& key : ports->Keys()) {
      // Keys are port numbers up to 0x7FFF, in decimal or hex, and fit the map's 16-bit index. As
      // with the MSRs, ports not listed stay as they are.
      auto port = static_cast<std::uint16_t>(ports->KeyNumber(key, 0x7FFF));
      hsiox.ports[port] = static_cast<std::uint8_t>(*ports->Integer(key, 0, 255));
    }
    ports->Finish();
  }
  table.Finish();
}

void ParseTimer(ProfileTable& table, TimerProfile& timer) {
  // The lower bound of 1000000 keeps a profile from setting a zero or very small frequency.
  timer.tscFrequency = static_cast<std::uint64_t>(
      table.Integer("tsc_frequency", 1000000, INT64_MAX).value_or(timer.tscFrequency));
  // Zero is a valid value here and differs from an absent key, which leaves the optional
  // unchanged.
  if (auto hob = table.Integer("frequency_hob", 0, INT64_MAX)) {
    timer.frequencyHob = static_cast<std::uint64_t>(*hob);
  }
  timer.acpiDecode = table.Boolean("acpi_decode").value_or(timer.acpiDecode);
  // The limit is the largest 24-bit count, 16777215.
  timer.pmTimerStart = static_cast<std::uint32_t>(
      table.Integer("pm_timer_start", 0, 0xFFFFFF).value_or(timer.pmTimerStart));
  timer.pmTimer = table.Boolean("pm_timer").value_or(timer.pmTimer);
  table.Finish();
}

} // namespace

// A missing sub-table skips its parser, leaving that part of the profile untouched. Sub-tables are
// finished first, so an unknown key inside one is reported before an unknown key at this level.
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
  silicon.smiEnable =
      static_cast<std::uint8_t>(table.Integer("smi_enable", 0, 255).value_or(silicon.smiEnable));
  // Has to come after every lookup above, since a key not yet asked for would be reported as
  // unknown.
  table.Finish();
}

} // namespace sim
