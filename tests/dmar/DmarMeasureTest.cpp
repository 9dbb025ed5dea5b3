// End of DXE measures "DMA Protection Disabled" into PCR[7]: TPM 2.0 first, then TPM 1.2.
#include <openssl/sha.h>

#include "DmarFixture.h"
#include "Guid/SystemTables.h"
#include "sim/tpm/Tpm12Model.h"
#include "sim/tpm/Tpm2Model.h"

namespace test {
namespace {

constexpr char kDisabled[] = R"(
[setup.SocketIioConfig]
bytes = { 0 = 0, 2 = 1, 3 = 1, 5 = 1, 6 = 1, 8 = 1, 0x474A = 1 }
)";
constexpr char kEvent[] = "DMA Protection Disabled";

std::unique_ptr<sim::Boot> Measured(const std::string& tpms) {
  auto boot = Started(std::string(kDisabled) + tpms);
  boot->SignalEndOfDxe();
  return boot;
}

TEST(Measurement, Tcg2Succeeds) {
  auto boot = Measured("[tpm.tpm2]\n[tpm.tpm12]\n");
  ASSERT_EQ(boot->tpm2()->Calls(), 1u);
  EXPECT_EQ(boot->tpm12()->Calls(), 0u);
  const auto& call = boot->tpm2()->LastCall();
  EXPECT_EQ(call.flags, 0u);
  EXPECT_EQ(call.dataLength, 23u);
  EXPECT_EQ(call.eventSize, 41u);
  ASSERT_EQ(boot->tpm2()->Events().size(), 1u);
  const auto& event = boot->tpm2()->Events()[0];
  EXPECT_EQ(event.pcr, 7u);
  EXPECT_EQ(event.type, 0x80000007u);
  EXPECT_EQ(std::string(event.data.begin(), event.data.end()), kEvent);
  // PCR[7] = SHA-256(zeros || SHA-256 of exactly the 23 bytes).
  UINT8 digest[32], chain[64] = {}, expected[32];
  SHA256(reinterpret_cast<const UINT8*>(kEvent), 23, digest);
  std::memcpy(chain + 32, digest, 32);
  SHA256(chain, 64, expected);
  auto pcr = boot->tpm2()->PcrSha256(7);
  EXPECT_EQ(std::vector<UINT8>(pcr.begin(), pcr.end()),
            std::vector<UINT8>(expected, expected + 32));
  std::string serial = Com1(*boot);
  auto start = serial.find("ExtendPCR7CallBack START\n");
  auto result = serial.find("TpmMeasureAndLogData Successfully\n");
  auto end = serial.find("ExtendPCR7CallBack END\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_LT(start, result);
  EXPECT_LT(result, end);
  EXPECT_NE(end, std::string::npos);
}

TEST(Measurement, Tcg2FailsAndTcg12IsUsed) {
  auto boot = Measured("[tpm.tpm2]\nfail = \"Device Error\"\n[tpm.tpm12]\n");
  EXPECT_EQ(boot->tpm2()->Calls(), 1u);
  EXPECT_TRUE(boot->tpm2()->Events().empty());
  ASSERT_EQ(boot->tpm12()->Events().size(), 1u);
  const auto& call = boot->tpm12()->LastCall();
  EXPECT_EQ(call.algorithmId, 4u);
  EXPECT_EQ(call.dataLength, 23u);
  EXPECT_EQ(call.eventSize, 23u);
  EXPECT_EQ(boot->tpm12()->Events()[0].pcr, 7u);
  EXPECT_NE(Com1(*boot).find("TpmMeasureAndLogData Successfully\n"), std::string::npos);
}

TEST(Measurement, StatusOfTheLastInterfaceIsReported) {
  struct Case {
    const char* tpms;
    const char* line;
  };
  const Case cases[] = {
      {"", "TpmMeasureAndLogData Status: Not Found\n"},
      {"[tpm.tpm2]\nfail = \"Device Error\"\n", "TpmMeasureAndLogData Status: Not Found\n"},
      {"[tpm.tpm2]\nfail = \"Device Error\"\n[tpm.tpm12]\nfail = \"Time out\"\n",
       "TpmMeasureAndLogData Status: Time out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpms);
    auto boot = Measured(c.tpms);
    std::string serial = Com1(*boot);
    EXPECT_NE(serial.find(c.line), std::string::npos);
    EXPECT_NE(serial.find("ExtendPCR7CallBack END\n"), std::string::npos);
  }
}

// The record each interface is handed: log length + 19 bytes for TPM 2.0, log length + 32
// for TPM 1.2, obtained only by the interfaces that are tried.
TEST(Measurement, EventRecordSizes) {
  struct Case {
    const char* tpms;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"[tpm.tpm2]\n[tpm.tpm12]\n", {42}},
      {"[tpm.tpm2]\nfail = \"Device Error\"\n[tpm.tpm12]\n", {42, 55}},
      {"[tpm.tpm12]\n", {55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpms);
    auto boot = Started(std::string(kDisabled) + c.tpms);
    const std::uint64_t before = boot->firmware().Allocations();
    boot->SignalEndOfDxe();
    std::vector<std::size_t> sizes;
    for (const auto& allocation : boot->firmware().History()) {
      if (allocation.serial > before) {
        sizes.push_back(allocation.size);
      }
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

// A record that cannot be obtained fails its interface with Out of Resources before the
// TPM is called; after TPM 2.0 the TPM 1.2 interface is still tried.
TEST(Measurement, EventRecordUnavailable) {
  struct Case {
    const char* tpms;
    std::size_t failing; // the size of the allocation that fails
    std::size_t tpm12Events;
    const char* line;
  };
  const Case cases[] = {
      {"[tpm.tpm2]\n[tpm.tpm12]\n", 42, 1, "TpmMeasureAndLogData Successfully\n"},
      {"[tpm.tpm2]\n", 42, 0, "TpmMeasureAndLogData Status: Not Found\n"},
      {"[tpm.tpm12]\n", 55, 0, "TpmMeasureAndLogData Status: Out of Resources\n"},
      {"[tpm.tpm2]\nfail = \"Device Error\"\n[tpm.tpm12]\n", 55, 0,
       "TpmMeasureAndLogData Status: Out of Resources\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpms);
    const std::string profile = std::string(kDisabled) + c.tpms;
    const std::uint64_t serial = AllocationSerial(profile, c.failing);
    ASSERT_NE(serial, 0u);
    auto boot = Started(WithFault(profile, serial));
    boot->SignalEndOfDxe();
    if (boot->tpm2() != nullptr) {
      EXPECT_TRUE(boot->tpm2()->Events().empty());
      EXPECT_EQ(boot->tpm2()->Calls(), c.failing == 42 ? 0u : 1u);
    }
    if (boot->tpm12() != nullptr) {
      EXPECT_EQ(boot->tpm12()->Events().size(), c.tpm12Events);
      EXPECT_EQ(boot->tpm12()->Calls(), c.tpm12Events);
    }
    EXPECT_NE(Com1(*boot).find(c.line), std::string::npos);
  }
}

EFI_STATUS EFIAPI RefuseCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function,
                                      const VOID* context, const EFI_GUID* group,
                                      EFI_EVENT* event) {
  return EFI_OUT_OF_RESOURCES;
}

// A registration the firmware refuses is reported with its status, the entry still
// succeeds, and End of DXE measures nothing.
TEST(Measurement, RegistrationRefused) {
  sim::Boot boot(Profile(std::string(kDisabled) + "[tpm.tpm2]\n"));
  boot.firmware().BootServices()->CreateEventEx = RefuseCreateEventEx;
  EXPECT_EQ(boot.Start(), EFI_SUCCESS);
  EXPECT_NE(Com1(boot).find("Failed to Register an End of DXE event for extended a TPM log to "
                            "PCR[7], Status: Out of Resources\n"),
            std::string::npos);
  boot.SignalEndOfDxe();
  EXPECT_EQ(boot.tpm2()->Calls(), 0u);
}

TEST(Measurement, NothingWhenDmaProtectionIsOn) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + "[tpm.tpm2]\n");
  boot->SignalEndOfDxe();
  EXPECT_EQ(boot->firmware().Calls("CreateEventEx"), 0u);
  EXPECT_EQ(boot->tpm2()->Calls(), 0u);
}

// Every allocation of the boot failing in turn: the result stays consistent and
// nothing is left behind except what the module keeps for good: its two tables and the
// KTI host-data pages it publishes.
TEST(Measurement, AllocationFailureAtEachStep) {
  const std::string profile = std::string(kDisabled) + "[tpm.tpm2]\n[tpm.tpm12]\n";
  sim::Boot clean(Profile(profile));
  clean.Run();
  const auto history = clean.firmware().History();
  ASSERT_FALSE(history.empty());
  for (const auto& failing : history) {
    SCOPED_TRACE(failing.serial);
    sim::Boot boot(Profile(WithFault(profile, failing.serial)));
    boot.Start();
    const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
    if (DMA_REMAP_PROTOCOL* protocol = boot.protocol()) {
      boot.OnProcessor([&] { protocol->InsertDmaRemap(protocol, DMA_REMAP_TYPE_RHSA, &rhsa); });
    }
    boot.SignalEndOfDxe();
    auto* context = boot.image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
    // A failed entry (the working table was the allocation that failed) keeps no table.
    const bool workingTableFailed = failing.size == 4096 && context->WorkingTable == nullptr;
    for (const auto& allocation : boot.firmware().Outstanding()) {
      const bool table = allocation.address == context->WorkingTable ||
                         allocation.address == context->PublishedTable;
      const bool kept = (table && !workingTableFailed) ||
                        (allocation.pages && allocation.type == EfiRuntimeServicesCode);
      EXPECT_TRUE(kept) << "leaked allocation #" << allocation.serial << " of " << allocation.size
                        << " bytes";
    }
    // The measurement is made once, by one of the two interfaces, unless the entry failed
    // and closed its event.
    size_t measured = boot.tpm2()->Events().size() + boot.tpm12()->Events().size();
    if (workingTableFailed) {
      EXPECT_EQ(boot.entryStatus(), EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(boot.protocol(), nullptr);
      EXPECT_EQ(measured, 0u);
    } else {
      EXPECT_EQ(measured, 1u);
    }
  }
}

} // namespace
} // namespace test
