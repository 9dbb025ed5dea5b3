// Whole boots of every bundled profile with one fault each: every allocation of the boot
// refused in turn, and every call to the attribute services failed in turn. Each boot must
// finish without a crash, a hang or a halt, hold no memory beyond what the design keeps,
// publish the same table whenever the protocol was installed, and its report must name
// the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Guid/SystemTables.h"
#include "Library/CpuAndRevisionLib.h"
#include "Protocol/KtiHostData.h"
#include "TestSupport.h"
#include "dmar/DmarDriver.h"
#include "sim/platform/AttributeServices.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"
#include "tools/dmarsim/Report.h"

namespace test {
namespace {

std::vector<std::filesystem::path> BundledProfiles() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(DMAR_SOURCE_DIR) / "profiles")) {
    if (entry.path().extension() == ".toml") {
      paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// What the module keeps for good after any boot, told by what each allocation is: while
// its protocol is installed, the two 4096-byte DMAR tables; the KTI host-data pages it
// publishes as the protocol's interface; and the one processor record it creates when no
// signed record is found. A failed entry keeps no table and leaves no End-of-DXE
// notification behind. Anything else still held is a leak.
void ExpectOnlyKeptMemory(sim::Boot& boot) {
  const bool installed = boot.protocol() != nullptr;
  const void* ktiInterface = boot.firmware().Locate(gKtiHostDataProtocolGuid);
  unsigned tables = 0;
  unsigned processorRecords = 0;
  for (const auto& allocation : boot.firmware().Outstanding()) {
    const bool table = installed && !allocation.pages && allocation.size == 4096 && tables++ < 2;
    const bool kti = allocation.pages && allocation.type == EfiRuntimeServicesCode &&
                     allocation.address == ktiInterface;
    const bool processorRecord = !allocation.pages &&
                                 allocation.size == sizeof(CPU_AND_REVISION_INFO) &&
                                 processorRecords++ == 0;
    EXPECT_TRUE(table || kti || processorRecord)
        << "leaked " << (allocation.pages ? "pages" : "pool") << " #" << allocation.serial << " of "
        << allocation.size << " bytes" << (installed ? "" : " (the entry failed)");
  }
  if (EFI_ERROR(boot.entryStatus())) {
    EXPECT_EQ(boot.firmware().EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u)
        << "a failed entry left its End-of-DXE notification";
  }
}

// The boot went through and left a consistent result.
void ExpectSound(sim::Boot& boot, const std::vector<std::uint8_t>& cleanTable) {
  ASSERT_TRUE(boot.started());
  EXPECT_FALSE(boot.halted()) << boot.machine().HaltReason();
  ExpectOnlyKeptMemory(boot);
  // Without its published table (that allocation refused) the fetch says so; otherwise it
  // gives the table a clean boot gives.
  auto* context = boot.image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
  if (boot.protocol() != nullptr && boot.fetch().attempted) {
    if (context->PublishedTable == nullptr) {
      EXPECT_EQ(boot.fetch().status, EFI_OUT_OF_RESOURCES);
    } else {
      EXPECT_EQ(boot.fetch().status, EFI_SUCCESS);
      EXPECT_EQ(boot.fetch().table, cleanTable);
    }
  }
  std::size_t measured = (boot.tpm2() ? boot.tpm2()->Events().size() : 0) +
                         (boot.tpm12() ? boot.tpm12()->Events().size() : 0);
  EXPECT_LE(measured, 1u);
}

std::string Report(sim::Boot& boot) {
  std::ostringstream out;
  dmarsim::PrintReport(boot, out);
  return out.str();
}

class WholeBootFaults : public ::testing::TestWithParam<std::filesystem::path> {
protected:
  // The profile's text with the faults appended, parsed as its own file (so that a relative
  // `extends` finds its base).
  sim::Profile Profile(const std::string& toml) const {
    return sim::ParseProfile(toml, GetParam().string());
  }

  void SetUp() override {
    std::ifstream in(GetParam());
    std::stringstream text;
    text << in.rdbuf();
    toml_ = text.str();
    sim::Boot clean(Profile(toml_));
    clean.Run();
    ASSERT_FALSE(clean.halted());
    allocations_ = clean.firmware().Allocations();
    calls_ = clean.attributes().CallCount();
    cleanTable_ = clean.fetch().table;
  }

  std::string toml_;
  std::uint64_t allocations_ = 0;
  std::uint64_t calls_ = 0;
  std::vector<std::uint8_t> cleanTable_;
};

TEST_P(WholeBootFaults, EachAllocationRefusedInTurn) {
  ASSERT_GT(allocations_, 0u);
  // One past the last allocation refuses nothing: the sweep covered them all.
  for (std::uint64_t serial = 1; serial <= allocations_ + 1; serial++) {
    SCOPED_TRACE("allocation #" + std::to_string(serial));
    sim::Boot boot(Profile(WithFault(toml_, serial)));
    boot.Run();
    ExpectSound(boot, cleanTable_);
    if (serial > allocations_) {
      EXPECT_EQ(boot.firmware().Refused().size(), 0u);
      EXPECT_EQ(boot.firmware().Allocations(), allocations_);
      continue;
    }
    ASSERT_EQ(boot.firmware().Refused().size(), 1u);
    EXPECT_NE(Report(boot).find("  allocation #" + std::to_string(serial) + " ("),
              std::string::npos);
  }
}

TEST_P(WholeBootFaults, EachAttributeServiceCallFailedInTurn) {
  // A platform without any of the services (as stock firmware has none) makes no call.
  const sim::AttributeServicesProfile services = Profile(toml_).attributes;
  if (!services.attributes.present && !services.defaults.present && !services.pm.present &&
      !services.platformInfo.present && !services.namespaceMap.present) {
    EXPECT_EQ(calls_, 0u);
    return;
  }
  ASSERT_GT(calls_, 0u);
  // One past the last call fails nothing: the sweep covered them all.
  for (std::uint64_t serial = 1; serial <= calls_ + 1; serial++) {
    SCOPED_TRACE("service call #" + std::to_string(serial));
    sim::Boot boot(
        Profile(toml_ + "\n[faults]\nfail_service_calls = [" + std::to_string(serial) + "]\n"));
    boot.Run();
    ExpectSound(boot, cleanTable_);
    if (serial > calls_) {
      EXPECT_EQ(boot.attributes().Injected().size(), 0u);
      EXPECT_EQ(boot.attributes().CallCount(), calls_);
      continue;
    }
    ASSERT_EQ(boot.attributes().Injected().size(), 1u);
    EXPECT_EQ(boot.attributes().Injected()[0].status, EFI_DEVICE_ERROR);
    const std::string line = "  service call #" + std::to_string(serial) + " " +
                             sim::AttributeServiceName(boot.attributes().Injected()[0].service);
    EXPECT_NE(Report(boot).find(line), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(BundledProfiles, WholeBootFaults, ::testing::ValuesIn(BundledProfiles()),
                         [](const auto& info) {
                           std::string name = info.param.stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

} // namespace
} // namespace test
