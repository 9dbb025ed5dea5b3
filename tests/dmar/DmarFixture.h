// A booted driver with all DMA options on, and typed access to its two tables.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"
#include "dmar/DmarDriver.h"

namespace test {

// Each test gets its own boot, since gtest builds a new fixture object per test. Insert and Fetch
// go through the protocol on the simulated processor, while the byte helpers read the working
// table directly.
class DmarTest : public ::testing::Test {
protected:
  void SetUp() override { Boot(std::string(kAllDmaOptionsOn)); }

  void Boot(const std::string& toml) {
    // A repeated call replaces the boot, so both raw pointers must be looked up again here.
    boot_ = Started(toml);
    protocol_ = boot_->protocol();
    context_ = boot_->image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
    ASSERT_NE(protocol_, nullptr);
    ASSERT_NE(context_, nullptr);
  }

  EFI_STATUS Insert(UINT32 type, const void* record) {
    // The initial value shows up in the result if the callback never runs.
    EFI_STATUS status = EFI_NOT_STARTED;
    boot_->OnProcessor([&] { status = protocol_->InsertDmaRemap(protocol_, type, record); });
    return status;
  }

  EFI_STATUS Fetch(void** address) {
    EFI_STATUS status = EFI_NOT_STARTED;
    boot_->OnProcessor([&] { status = protocol_->GetDmarTable(protocol_, address); });
    return status;
  }

  static std::vector<UINT8> Bytes(const EFI_ACPI_DMAR_HEADER* table) {
    const auto* bytes = reinterpret_cast<const UINT8*>(table);
    // This is a copy, so a snapshot stays comparable after later insertions.
    return {bytes, bytes + table->Header.Length};
  }
  std::vector<UINT8> Working() const { return Bytes(context_->WorkingTable); }
  // The structures after the header.
  std::vector<UINT8> WorkingBody() const {
    auto bytes = Working();
    return {bytes.begin() + 48, bytes.end()};
  }
  UINT32 Length() const { return context_->WorkingTable->Header.Length; }

  std::unique_ptr<sim::Boot> boot_;
  DMA_REMAP_PROTOCOL* protocol_ = nullptr;
  DMAR_DRIVER_CONTEXT* context_ = nullptr;
};

// 0xFF in the first device position ends the list at once, giving a 6-byte scope entry with no
// pairs.
inline constexpr UINT8 kNoPath[] = {0xFF, 0xFF};

} // namespace test
