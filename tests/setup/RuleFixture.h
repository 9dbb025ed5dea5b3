// Shared by the overlay-rule tests: the two-socket server profile with changes, the serial
// text one read prints, and the merged log of attribute, PM and PCD calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AttributeFixture.h"
#include "Guid/OverlayPcds.h"
#include "Library/SetupLib/QuorPlatformConfig.h"
#include "tools/dmarsim/PassTrace.h"

namespace test {

// Changes to the server profile. An attribute value is a string or raw bytes; an empty
// optional removes the attribute (or the default, or the PM value).
struct RuleSetup {
  std::map<std::u16string, std::optional<std::u16string>> strings;
  std::map<std::u16string, std::optional<std::vector<std::uint8_t>>> bytes;
  std::map<std::u16string, EFI_STATUS> errors;
  std::map<std::u16string, std::optional<std::u16string>> defaults;
  std::map<std::u16string, std::optional<std::u16string>> wyl;
  std::map<std::string, std::map<std::uint64_t, std::uint8_t>> hob; // preset structure bytes
  std::vector<sim::PcdProfile> pcds;
  std::optional<std::uint8_t> hbm;
  std::optional<std::uint32_t> cpuidEax;
};

inline std::vector<std::uint8_t> Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

inline sim::PcdProfile ModelNumber(std::uint16_t model) {
  return {gPlatformModelTokenSpaceGuid, PCD_PLATFORM_MODEL_NUMBER_TOKEN, "u16", model, {}};
}
inline sim::PcdProfile SataRaidFlags(std::uint32_t flags) {
  return {gAcpiFeatureTokenSpaceGuid, PCD_SATA_RAID_FLAGS_TOKEN, "u32", flags, {}};
}

inline sim::Profile Server(const RuleSetup& setup) {
  sim::Profile profile = ServerProfile();
  auto& attributes = profile.attributes;
  for (const auto& [name, value] : setup.strings) {
    if (value) {
      attributes.values[name] = Utf16Bytes(*value);
    } else {
      attributes.values.erase(name);
    }
  }
  for (const auto& [name, value] : setup.bytes) {
    if (value) {
      attributes.values[name] = *value;
    } else {
      attributes.values.erase(name);
    }
  }
  for (const auto& [name, status] : setup.errors) {
    attributes.errors[name] = status;
  }
  for (const auto& [name, value] : setup.defaults) {
    if (value) {
      attributes.defaultValues[name] = Utf16Bytes(*value);
    } else {
      attributes.defaultValues.erase(name);
    }
  }
  for (const auto& [name, value] : setup.wyl) {
    if (value) {
      attributes.wylValues[name] = *value;
    } else {
      attributes.wylValues.erase(name);
    }
  }
  for (const auto& [structure, bytes] : setup.hob) {
    for (auto& hob : profile.setup) {
      if (hob.name == structure) {
        for (const auto& [offset, value] : bytes) {
          hob.bytes[offset] = value;
        }
      }
    }
  }
  attributes.pcds.insert(attributes.pcds.end(), setup.pcds.begin(), setup.pcds.end());
  if (setup.hbm) {
    profile.silicon.kti.hbm = *setup.hbm;
  }
  if (setup.cpuidEax) {
    profile.silicon.cpu.cpuidEax = *setup.cpuidEax;
  }
  return profile;
}

// A whole structure as GetOptionData returns it.
inline std::vector<std::uint8_t> ReadAll(Driver& driver, const char* structure) {
  return driver.Read(structure, 0, sim::FindSetupStructureInfo(structure)->size);
}

// What COM1 transmitted while work ran.
template <typename Work>
std::string PrintedBy(Driver& driver, Work work) {
  const std::size_t mark = Com1(driver.boot()).size();
  work();
  return Com1(driver.boot()).substr(mark);
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::uint32_t Le32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The attribute, PM and PCD calls since both logs were cleared, in call order, as
// "Service Name" or "Service token".
inline std::vector<std::string> ServiceCalls(Driver& driver) {
  std::vector<std::pair<std::uint64_t, std::string>> calls;
  for (const auto& call : driver.services().Log()) {
    std::string text = sim::AttributeServiceName(call.service);
    if (!call.name.empty()) {
      text += " " + sim::FromUtf16(call.name.c_str());
    }
    calls.emplace_back(call.serial, text);
  }
  for (const auto& call : driver.boot().pcds().Log()) {
    calls.emplace_back(call.serial,
                       sim::PcdServiceName(call.service) +
                           sim::Sprintf(" 0x%llX", static_cast<unsigned long long>(call.token)));
  }
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> texts;
  for (const auto& [serial, text] : calls) {
    texts.push_back(text);
  }
  return texts;
}

// Makes the processor's I/O record (record A, types 6 and 11) report another number of
// stacks per socket while it lives. The record is constant data of the boot's image, so
// the patch is undone before the image can serve anything else: declare it after the
// Driver.
class StacksPerSocketPatch {
public:
  StacksPerSocketPatch(Driver& driver, std::uint8_t stacks)
      : record_(driver.boot().image().Symbol<std::uint8_t*>("mIioSysInfoA")) {
    EXPECT_NE(record_, nullptr);
    if (record_ == nullptr) {
      return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Only the page of the byte patched, which lies in the image's read-only data.
    first_ = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(record_ + 1) & ~(page - 1));
    length_ = page;
    EXPECT_EQ(mprotect(first_, length_, PROT_READ | PROT_WRITE), 0);
    saved_ = record_[1];
    record_[1] = stacks;
  }
  ~StacksPerSocketPatch() {
    if (record_ != nullptr) {
      record_[1] = saved_;
      mprotect(first_, length_, PROT_READ);
    }
  }
  StacksPerSocketPatch(const StacksPerSocketPatch&) = delete;
  StacksPerSocketPatch& operator=(const StacksPerSocketPatch&) = delete;

private:
  std::uint8_t* record_;
  void* first_ = nullptr;
  std::size_t length_ = 0;
  std::uint8_t saved_ = 0;
};

// The status an overlay step returned in a traced pass over the structure; none when the
// step did not run.
inline std::optional<EFI_STATUS> StepStatus(Driver& driver, const char* structure,
                                            const std::string& step) {
  const auto trace = dmarsim::TracePass(driver.boot(), *sim::FindSetupStructureInfo(structure));
  const dmarsim::StepTrace* traced = trace.StepNamed(step);
  if (traced == nullptr || !traced->ran) {
    return std::nullopt;
  }
  return traced->status;
}

inline void ClearServiceLogs(Driver& driver) {
  driver.services().ClearLog();
  driver.boot().pcds().ClearLog();
}

} // namespace test
