#include "sim/profile/ProfileSource.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include "sim/Text.h"

namespace sim {

namespace {

// Each value becomes one C++ expression: numbers as literals, containers as braced lists
// (assigned to a field of their type, or nested in such a list), a record as a lambda that
// fills a default-constructed one field by field and is called at once.
std::string Expr(bool value) {
  return value ? "true" : "false";
}

template <typename T>
requires std::is_integral_v<T> std::string Expr(T value) {
  if constexpr (std::is_signed_v<T>) {
    // The most negative value has no literal of its own.
    return value < 0 ? Sprintf("(-%lldLL - 1)", -(static_cast<long long>(value) + 1))
                     : Sprintf("%lldLL", static_cast<long long>(value));
  } else {
    return Sprintf("0x%llXULL", static_cast<unsigned long long>(value));
  }
}

// Enumerations are fields of a record, where v names the field.
template <typename T>
requires std::is_enum_v<T> std::string Expr(T value) {
  return Sprintf("static_cast<std::remove_cvref_t<decltype(v)>>(%lld)",
                 static_cast<long long>(value));
}

// Octal escapes end after three digits, so no following character can extend one.
std::string Expr(const std::string& text) {
  std::string literal = "std::string(\"";
  for (unsigned char c : text) {
    literal += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?')
                   ? std::string(1, static_cast<char>(c))
                   : Sprintf("\\%03o", c);
  }
  return literal + Sprintf("\", %zu)", text.size());
}

std::string Expr(const std::u16string& text) {
  std::string list = "std::u16string{";
  for (char16_t unit : text) {
    list += Sprintf("0x%X,", static_cast<unsigned>(unit));
  }
  return list + "}";
}

std::string Expr(const EFI_GUID& guid) {
  return Sprintf("EFI_GUID{0x%08X, 0x%04X, 0x%04X, {0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
                 "0x%02X, 0x%02X, 0x%02X}}",
                 guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                 guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

std::string Expr(const SuperIoDeviceProfile& v);
std::string Expr(const UartState& v);
std::string Expr(const RedirectProfile& v);
std::string Expr(const SerialIoProfile& v);
std::string Expr(const DiagnosticsProfile& v);
std::string Expr(const KtiProfile& v);
std::string Expr(const SystemInfoProfile& v);
std::string Expr(const StaticPointerTableProfile& v);
std::string Expr(const CpuProfile& v);
std::string Expr(const HsioxProfile& v);
std::string Expr(const TimerProfile& v);
std::string Expr(const SiliconProfile& v);
std::string Expr(const AttributeServiceProfile& v);
std::string Expr(const NamespaceMapRowProfile& v);
std::string Expr(const PcdProfile& v);
std::string Expr(const AttributeServicesProfile& v);
std::string Expr(const MemoryRegion& v);
std::string Expr(const SetupHobProfile& v);
std::string Expr(const ScopeProfile& v);
std::string Expr(const RemapProfile& v);
std::string Expr(const TpmProfile& v);

template <typename T>
std::string Expr(const std::optional<T>& value);
template <typename A, typename B>
std::string Expr(const std::pair<A, B>& pair);
template <typename T>
std::string Expr(const std::vector<T>& list);
template <typename T, std::size_t N>
std::string Expr(const std::array<T, N>& list);
template <typename T>
std::string Expr(const std::set<T>& set);
template <typename K, typename V>
std::string Expr(const std::map<K, V>& map);

template <typename T>
std::string Expr(const std::optional<T>& value) {
  return value ? Expr(*value) : "std::nullopt";
}

template <typename Range>
std::string List(const Range& range) {
  std::string list = "{";
  for (const auto& element : range) {
    list += Expr(element) + ",";
  }
  return list + "}";
}

template <typename A, typename B>
std::string Expr(const std::pair<A, B>& pair) {
  return "{" + Expr(pair.first) + ", " + Expr(pair.second) + "}";
}

template <typename T>
std::string Expr(const std::vector<T>& list) {
  return List(list);
}

template <typename T, std::size_t N>
std::string Expr(const std::array<T, N>& list) {
  return List(list);
}

template <typename T>
std::string Expr(const std::set<T>& set) {
  return List(set);
}

template <typename K, typename V>
std::string Expr(const std::map<K, V>& map) {
  return List(map);
}

// A record: `[] { T r; r.a = ...; return r; }()`. Each field's expression may name `v`,
// which is declared as a reference to that field first, so that nested types spell
// themselves.
class Record {
public:
  explicit Record(const char* type) : text_(std::string("[] { ") + type + " r; ") {}
  template <typename T>
  Record& Field(const char* name, const T& value) {
    text_ += std::string("{ auto& v = r.") + name + "; v = " + Expr(value) + "; } ";
    return *this;
  }
  std::string Done() { return text_ + "return r; }()"; }

private:
  std::string text_;
};

#define FIELD(name) Field(#name, v.name)

std::string Expr(const SuperIoDeviceProfile& v) {
  return Record("sim::SuperIoDeviceProfile").FIELD(active).FIELD(base).FIELD(irq).Done();
}

std::string Expr(const UartState& v) {
  return Record("sim::UartState")
      .FIELD(lcr)
      .FIELD(divisor)
      .FIELD(ier)
      .FIELD(mcr)
      .FIELD(fifoEnabled)
      .FIELD(fifoBits)
      .FIELD(busyReads)
      .FIELD(busyReadsPerByte)
      .Done();
}

std::string Expr(const RedirectProfile& v) {
  return Record("sim::RedirectProfile").FIELD(present).FIELD(mask).Done();
}

std::string Expr(const SerialIoProfile& v) {
  return Record("sim::SerialIoProfile").FIELD(deviceType).Done();
}

std::string Expr(const DiagnosticsProfile& v) {
  return Record("sim::DiagnosticsProfile")
      .FIELD(maskHob)
      .FIELD(cmos)
      .FIELD(com1SuperIo)
      .FIELD(com2SuperIo)
      .FIELD(com1)
      .FIELD(com2)
      .FIELD(strictFifoByte)
      .FIELD(redirect)
      .FIELD(serialIo)
      .FIELD(consoleOut)
      .FIELD(usbSerialSwitch)
      .Done();
}

std::string Expr(const KtiProfile& v) {
  return Record("sim::KtiProfile")
      .FIELD(preinstalled)
      .FIELD(missingBlock)
      .FIELD(shortBlock)
      .FIELD(socketMask)
      .FIELD(chopValid)
      .FIELD(chop)
      .FIELD(hbm)
      .Done();
}

std::string Expr(const SystemInfoProfile& v) {
  return Record("sim::SystemInfoProfile").FIELD(present).FIELD(mmcfgBase).FIELD(bootSocket).Done();
}

std::string Expr(const StaticPointerTableProfile& v) {
  return Record("sim::StaticPointerTableProfile").FIELD(hob).FIELD(record).Done();
}

std::string Expr(const CpuProfile& v) {
  return Record("sim::CpuProfile")
      .FIELD(cpuidEax)
      .FIELD(platformId)
      .FIELD(cpuBusNo)
      .FIELD(chopRegister)
      .FIELD(dieCountRegister)
      .FIELD(msrs)
      .Done();
}

std::string Expr(const HsioxProfile& v) {
  return Record("sim::HsioxProfile")
      .FIELD(present)
      .FIELD(ioxcfg1)
      .FIELD(ioxcfg2)
      .FIELD(writePortPendingReads)
      .FIELD(writePortPendingStuck)
      .FIELD(ready)
      .FIELD(presence)
      .FIELD(ports)
      .FIELD(busyReads)
      .Done();
}

std::string Expr(const TimerProfile& v) {
  return Record("sim::TimerProfile")
      .FIELD(tscFrequency)
      .FIELD(frequencyHob)
      .FIELD(acpiDecode)
      .FIELD(pmTimerStart)
      .FIELD(pmTimer)
      .Done();
}

std::string Expr(const SiliconProfile& v) {
  return Record("sim::SiliconProfile")
      .FIELD(kti)
      .FIELD(systemInfo)
      .FIELD(staticPointerTable)
      .FIELD(cpu)
      .FIELD(hsiox)
      .FIELD(timer)
      .FIELD(smiEnable)
      .Done();
}

std::string Expr(const AttributeServiceProfile& v) {
  return Record("sim::AttributeServiceProfile").FIELD(present).FIELD(fail).Done();
}

std::string Expr(const NamespaceMapRowProfile& v) {
  return Record("sim::NamespaceMapRowProfile").FIELD(offset).FIELD(size).FIELD(value).Done();
}

std::string Expr(const PcdProfile& v) {
  return Record("sim::PcdProfile")
      .FIELD(space)
      .FIELD(token)
      .FIELD(type)
      .FIELD(value)
      .FIELD(failSet)
      .Done();
}

std::string Expr(const AttributeServicesProfile& v) {
  return Record("sim::AttributeServicesProfile")
      .FIELD(attributes)
      .FIELD(failSet)
      .FIELD(values)
      .FIELD(errors)
      .FIELD(reportedSizes)
      .FIELD(defaults)
      .FIELD(defaultValues)
      .FIELD(pm)
      .FIELD(wylValues)
      .FIELD(platformInfo)
      .FIELD(platformRecord)
      .FIELD(platformId)
      .FIELD(namespaceMap)
      .FIELD(mapEntries)
      .FIELD(pcds)
      .FIELD(failCalls)
      .FIELD(failCallStatus)
      .Done();
}

std::string Expr(const MemoryRegion& v) {
  return Record("sim::MemoryRegion").FIELD(base).FIELD(length).FIELD(type).Done();
}

std::string Expr(const SetupHobProfile& v) {
  return Record("sim::SetupHobProfile").FIELD(name).FIELD(present).FIELD(bytes).Done();
}

std::string Expr(const ScopeProfile& v) {
  return Record("sim::ScopeProfile")
      .FIELD(type)
      .FIELD(enumerationId)
      .FIELD(startBus)
      .FIELD(path)
      .FIELD(nullPath)
      .Done();
}

std::string Expr(const RemapProfile& v) {
  return Record("sim::RemapProfile")
      .FIELD(type)
      .FIELD(signature)
      .FIELD(flags)
      .FIELD(size)
      .FIELD(segment)
      .FIELD(registerBase)
      .FIELD(baseAddress)
      .FIELD(limitAddress)
      .FIELD(proximityDomain)
      .FIELD(scopes)
      .FIELD(scopeCount)
      .FIELD(nullScopes)
      .FIELD(nullRecord)
      .FIELD(label)
      .Done();
}

std::string Expr(const TpmProfile& v) {
  return Record("sim::TpmProfile").FIELD(present).FIELD(fail).Done();
}

std::string Expr(const Profile& v) {
  return Record("sim::Profile")
      .FIELD(name)
      .FIELD(description)
      .FIELD(file)
      .FIELD(revision)
      .FIELD(hobList)
      .FIELD(dxeServices)
      .FIELD(setup)
      .FIELD(remaps)
      .FIELD(optionReads)
      .FIELD(fetchTable)
      .FIELD(signalEndOfDxe)
      .FIELD(watchdogMilliseconds)
      .FIELD(tpm2)
      .FIELD(tpm12)
      .FIELD(failAllocations)
      .FIELD(diagnostics)
      .FIELD(silicon)
      .FIELD(attributes)
      .FIELD(memory)
      .FIELD(memoryBoot)
      .Done();
}

#undef FIELD

} // namespace

std::string ProfileSource(const Profile& profile, const std::string& name) {
  return "// Generated by embed-profile from " + profile.file +
         "; do not edit.\n"
         "#include \"sim/profile/Profile.h\"\n\n"
         "sim::Profile " +
         name + "() {\n  return " + Expr(profile) + ";\n}\n";
}

} // namespace sim
