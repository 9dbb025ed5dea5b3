// A model of the overlay rules whose result is a function of one or two attributes and a
// platform fact or two: the energy scales and profile bytes, the flex ratio, the
// DMA-remapping group and the memory health-check list. Given the answers the attribute
// services gave in one pass (the same answer for one name all through the pass) and the
// platform facts, it says what each option the rules own must hold after the pass: a
// value, one of a few values where the behaviour is left open, or the value the option
// had before the pass. The values are the rules' own literals, written here by hand.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace overlay_model {

// What the services answer for one attribute.
struct Answer {
  enum class Kind { Missing, Error, Text, Bytes };
  Kind kind = Kind::Missing; // Missing: EFI_NOT_FOUND; Error: EFI_DEVICE_ERROR
  std::u16string text;       // Text: delivered as UTF-16 with its NUL
  std::vector<std::uint8_t> bytes;

  bool Is(const char16_t* value) const { return kind == Kind::Text && text == value; }
  bool IsText() const { return kind == Kind::Text; }
  // A numeric read into a buffer of `capacity` bytes succeeds: a longer value does not fit.
  bool Fits(std::size_t capacity) const { return kind == Kind::Bytes && bytes.size() <= capacity; }
};

struct Facts {
  bool fourCpus = false;   // the board reports processors 3 and 4
  unsigned sockets = 2;    // present sockets in the host data
  std::uint64_t msr35 = 0; // bits 15:0: logical processors of a package
};

struct Answers {
  std::map<std::u16string, Answer> current;  // values (GetAttribute)
  std::map<std::u16string, Answer> defaults; // default values (GetDefault)
  // The memory health check's entry attributes, by the order in which a pass reads them.
  std::array<Answer, 8> rankEntries;
  Facts facts;

  const Answer& Current(const char16_t* name) const { return Find(current, name); }
  const Answer& Default(const char16_t* name) const { return Find(defaults, name); }

private:
  static const Answer& Find(const std::map<std::u16string, Answer>& answers, const char16_t* name) {
    static const Answer missing;
    auto found = answers.find(name);
    return found == answers.end() ? missing : found->second;
  }
};

// One option after a pass: little-endian, `width` bytes at `offset` of the structure.
struct Expectation {
  const char* rule;
  std::size_t offset;
  unsigned width;
  std::vector<std::uint64_t> values; // any one of these; empty: as it was before the pass
};

inline std::vector<Expectation> PowerManagement(const Answers& answers) {
  std::vector<Expectation> out;
  const Answer& bias = answers.Current(u"EnergyPerformanceBias");
  // The two energy scales: byte 20 (0 to 255) and byte 87 (0 to 15).
  struct Scale {
    const char16_t* value;
    std::uint64_t byte20, byte87;
  };
  static constexpr Scale kScales[] = {{u"MaxPower", 0, 0},
                                      {u"BalancedPerformance", 85, 7},
                                      {u"BalancedEfficiency", 170, 8},
                                      {u"LowPower", 255, 15}};
  std::vector<std::uint64_t> byte20, byte87; // "other": unchanged
  if (!bias.IsText()) {
    byte20 = {85};
    byte87 = {7};
  }
  for (const Scale& scale : kScales) {
    if (bias.Is(scale.value)) {
      byte20 = {scale.byte20};
      byte87 = {scale.byte87};
    }
  }
  out.push_back({"ApplyPwrPerfProfileSettings", 20, 1, byte20});
  out.push_back({"ApplyEnergyPerfBiasSettings", 87, 1, byte87});

  // The profile bytes 17 and 18 and the bias control flag 86 by "ProcPwrPerf".
  const Answer& profile = answers.Current(u"ProcPwrPerf");
  std::uint64_t byte17 = 0, byte86 = 0;
  if (!profile.IsText() || profile.Is(u"SysDbpm") || profile.Is(u"SysDbpmTelco")) {
    byte17 = 3;
    byte86 = 1;
  } else if (profile.Is(u"OsDbpm")) {
    byte17 = answers.Current(u"ProcessorActivePbf").Is(u"Enabled") ? 3 : 1;
  } else if (profile.Is(u"MaxPerf")) {
    byte86 = 1;
  }
  out.push_back({"ApplyPwrPerfProfileSettings", 17, 1, {byte17}});
  out.push_back({"ApplyPwrPerfProfileSettings", 18, 1, {0}});
  out.push_back({"ApplyEnergyPerfBiasSettings", 86, 1, {byte86}});
  return out;
}

inline std::vector<Expectation> ProcessorCore(const Answers& answers) {
  // Bytes 29 and 30 get one ratio, only while the control's default is "Enabled".
  std::vector<std::uint64_t> ratio;
  if (answers.Default(u"FlexRatioOverrideControl").Is(u"Enabled")) {
    ratio = {0};
    const Answer& setting = answers.Current(u"ProcFlexRatioSetting");
    if (answers.Current(u"ProcFlexRatioOverride").Is(u"Enabled") && setting.Fits(1) &&
        !setting.bytes.empty()) {
      ratio = {setting.bytes[0]};
    }
  }
  return {{"ApplyFlexRatioSettings", 29, 1, ratio}, {"ApplyFlexRatioSettings", 30, 1, ratio}};
}

inline std::vector<Expectation> Iio(const Answers& answers) {
  const Facts& facts = answers.facts;
  const std::uint32_t threads =
      static_cast<std::uint32_t>(facts.msr35 & 0xFFFF) * static_cast<std::uint32_t>(facts.sockets);
  const Answer& x2apic = answers.Current(u"ProcX2Apic");
  const Answer& vt = answers.Current(u"ProcVirtualization");
  std::vector<std::uint64_t> group; // unchanged while a read fails
  if (facts.fourCpus) {
    group = {1};
  } else if (x2apic.IsText()) {
    if (x2apic.Is(u"Enabled") || threads >= 256) {
      group = {1};
    } else if (vt.IsText()) {
      group = {vt.Is(u"Enabled") ? 1u : 0u};
    }
  }
  // X2ApicEnabled: the attribute-map row of "ProcX2Apic", then 1 on a four-processor board.
  std::vector<std::uint64_t> x2apicByte;
  if (facts.fourCpus || x2apic.Is(u"Enabled")) {
    x2apicByte = {1};
  } else if (x2apic.Is(u"Disabled")) {
    x2apicByte = {0};
  }
  std::vector<Expectation> out;
  for (std::size_t offset : {0, 3, 4, 7}) {
    out.push_back({"ApplyX2ApicAndVtSettings", offset, 1, group});
  }
  out.push_back({"ApplyX2ApicAndVtSettings", 18250, 1, x2apicByte});
  return out;
}

inline std::vector<Expectation> Memory(const Answers& answers) {
  std::vector<Expectation> out;
  const bool factory = answers.Current(u"QuorFactoryMemTestCount").Fits(1) &&
                       answers.Current(u"QuorFactoryMemTestEnable").Is(u"Enabled");
  const Answer& countAnswer = answers.Current(u"QuorMemHealthCheckCount");
  const unsigned count =
      countAnswer.Fits(1) && !countAnswer.bytes.empty() ? countAnswer.bytes[0] : 0;
  out.push_back({"ApplyMHCMemTestSettings", 82, 4, {factory || count != 0 ? 0x70000u : 0u}});
  out.push_back({"ApplyFactoryMemTestSettings", 190, 1,
                 factory ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{}});
  if (count != 0) {
    // A count above the eight entries may be stored as it is or as 8.
    out.push_back({"ApplyMHCMemTestSettings", 781, 1, {count, count > 8 ? 8u : count}});
    std::uint64_t carried = 0; // the read buffer, which a failed read leaves as it was
    for (unsigned i = 0; i < 8; i++) {
      const Answer& entry = answers.rankEntries[i];
      std::vector<std::uint64_t> values = {0xFFFFFFFF};
      if (i < count && entry.Fits(4) && entry.bytes.size() == 4) {
        carried = entry.bytes[0] | entry.bytes[1] << 8 | entry.bytes[2] << 16 |
                  std::uint64_t{entry.bytes[3]} << 24;
        values = {carried};
      } else if (i < count) {
        values.push_back(carried); // a failed read: the buffer's value, or the empty entry
      }
      out.push_back({"ApplyMHCMemTestSettings", 782 + 4 * i, 4, values});
    }
  } else {
    out.push_back({"ApplyMHCMemTestSettings", 781, 1, {}});
    for (unsigned i = 0; i < 8; i++) {
      out.push_back({"ApplyMHCMemTestSettings", 782 + 4 * i, 4, {}});
    }
  }
  // Nothing writes past the eighth entry, whatever the count.
  out.push_back({"ApplyMHCMemTestSettings", 814, 4, {}});
  return out;
}

// The expectations for a pass over the structure of that name (none for the others).
inline std::vector<Expectation> Expected(const std::string& structure, const Answers& answers) {
  if (structure == "SocketPowerManagementConfig") {
    return PowerManagement(answers);
  }
  if (structure == "SocketProcessorCoreConfig") {
    return ProcessorCore(answers);
  }
  if (structure == "SocketIioConfig") {
    return Iio(answers);
  }
  if (structure == "SocketMemoryConfig") {
    return Memory(answers);
  }
  return {};
}

} // namespace overlay_model
