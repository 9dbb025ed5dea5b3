// A booted driver for the attribute tests: calls the library operations the host image
// exports, reads setup structures through GetOptionData, and reaches the attribute
// services' store and call log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/SetupNames.h"

namespace test {

// The built-in two-socket server: every attribute the tables name is defined.
inline sim::Profile ServerProfile() {
  return sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/default.toml");
}

inline std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class Driver {
public:
  explicit Driver(const sim::Profile& profile) : boot_(std::make_unique<sim::Boot>(profile)) {
    boot_->Start();
  }
  explicit Driver(std::string_view toml) : Driver(Profile(toml)) {}

  sim::Boot& boot() { return *boot_; }
  sim::AttributeServices& services() { return boot_->attributes(); }

  // Calls an operation the image exports, on the simulated processor.
  template <typename R, typename... A>
  R Call(const char* name, A... args) {
    using Function = R(EFIAPI*)(A...);
    auto function = boot_->image().Symbol<Function>(name);
    EXPECT_NE(function, nullptr) << name;
    R result{};
    if (function != nullptr) {
      EXPECT_TRUE(boot_->OnProcessor([&] { result = function(args...); }));
    }
    return result;
  }

  // GetOptionData of a structure by name; the bytes, or an empty list when it fails.
  std::vector<std::uint8_t> Read(const char* structure, UINTN offset, UINTN size) {
    const sim::SetupStructureInfo* info = sim::FindSetupStructureInfo(structure);
    EXPECT_NE(info, nullptr) << structure;
    std::vector<std::uint8_t> bytes(size, 0);
    EFI_STATUS status = Call<EFI_STATUS>("GetOptionData", info->guid, offset,
                                         static_cast<VOID*>(bytes.data()), size);
    EXPECT_EQ(status, EFI_SUCCESS) << structure;
    return status == EFI_SUCCESS ? bytes : std::vector<std::uint8_t>{};
  }
  std::uint8_t Byte(const char* structure, UINTN offset) {
    return Read(structure, offset, 1).at(0);
  }

  void Set(const std::u16string& name, const std::u16string& value) {
    services().store().SetValue(name, value);
  }
  // The stored value as text ("\"Enabled\"", or hex bytes), or "(absent)".
  std::string Stored(const std::u16string& name) {
    const auto* value = services().store().Find(name);
    return value == nullptr ? "(absent)" : sim::AttributeValueText(*value);
  }
  // The attributes GetAttribute was asked for since the log was cleared, in order.
  std::vector<std::u16string> AttributeReads() {
    std::vector<std::u16string> names;
    for (const auto& call : services().Log()) {
      if (call.service == sim::AttributeService::GetAttribute) {
        names.push_back(call.name);
      }
    }
    return names;
  }
  std::uint64_t Pcd(const EFI_GUID& space, std::uint64_t token) {
    return boot_->pcds().Value(space, token).value_or(~0ULL);
  }

private:
  std::unique_ptr<sim::Boot> boot_;
};

} // namespace test
