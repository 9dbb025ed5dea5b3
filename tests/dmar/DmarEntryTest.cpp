// The driver entry: options published, tables reserved, protocol installed, and the
// End-of-DXE measurement registered when DMA remapping or protection is off.
#include "DmarFixture.h"
#include "Guid/SystemTables.h"
#include "sim/Text.h"

namespace test {
namespace {

// Arguments follow the byte offsets of the setup data, with x2apic last at 0x474A. This is not the
// order in which the protocol shows them.
std::string IioBytes(int b0, int b2, int b3, int b5, int b6, int b8, int x2apic) {
  return sim::Sprintf("[setup.SocketIioConfig]\nbytes = { 0 = %d, 2 = %d, 3 = %d, 5 = %d, "
                      "6 = %d, 8 = %d, 0x474A = %d }\n",
                      b0, b2, b3, b5, b6, b8, x2apic);
}

// The protocol bytes are not a plain copy of the setup bytes. In the cases below, protocol bytes
// 0, 1, 3, 4 and 5 equal b0, b2, x2apic, b5 and b6. Byte 2 is 1 only when both b3 and b0 are
// nonzero, and bytes 6 and 7 stay 0. registers is true when b0, b2 or b8 is 0.
struct OptionCase {
  const char* what;
  int b0, b2, b3, b5, b6, b8, x2apic;
  std::vector<UINT8> protocolBytes;
  bool registers;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it has to stay in the namespace of OptionCase.
void PrintTo(const OptionCase& c, std::ostream* out) {
  *out << c.what;
}

class EntryOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(EntryOptions, PublishesAndDecides) {
  const OptionCase& c = GetParam();
  auto boot = Started(IioBytes(c.b0, c.b2, c.b3, c.b5, c.b6, c.b8, c.x2apic));
  ASSERT_EQ(boot->entryStatus(), EFI_SUCCESS);
  const DMA_REMAP_PROTOCOL* protocol = boot->protocol();
  ASSERT_NE(protocol, nullptr);
  // Comparing the first eight bytes raw also pins the layout of the options and the two zero bytes
  // at their end.
  std::vector<UINT8> bytes(reinterpret_cast<const UINT8*>(protocol),
                           reinterpret_cast<const UINT8*>(protocol) + 8);
  EXPECT_EQ(bytes, c.protocolBytes);
  EXPECT_EQ(boot->firmware().EventsInGroup(gEfiEndOfDxeEventGroupGuid), c.registers ? 1u : 0u);
}

// "values as read" uses values above 1 to tell copying from normalising: b0 = 2, b5 = 2 and b6 = 7
// come through unchanged, while b3 = 2 comes out as 1. "remapping off" clears protocol byte 2
// although b3 is 1.
INSTANTIATE_TEST_SUITE_P(
    Options, EntryOptions,
    ::testing::Values(
        OptionCase{"all on", 1, 1, 1, 1, 1, 1, 1, {1, 1, 1, 1, 1, 1, 0, 0}, false},
        OptionCase{"remapping off", 0, 1, 1, 1, 1, 1, 1, {0, 1, 0, 1, 1, 1, 0, 0}, true},
        OptionCase{"option 3 off", 1, 1, 0, 1, 1, 1, 1, {1, 1, 0, 1, 1, 1, 0, 0}, false},
        OptionCase{"protection off", 1, 0, 1, 1, 1, 1, 1, {1, 0, 1, 1, 1, 1, 0, 0}, true},
        OptionCase{"policy off", 1, 1, 1, 1, 1, 0, 1, {1, 1, 1, 1, 1, 1, 0, 0}, true},
        OptionCase{"values as read", 2, 1, 2, 2, 7, 1, 0, {2, 1, 1, 0, 2, 7, 0, 0}, false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "option 3 off"
      // becomes "option_3_off". Names must also stay unique after the replacement.
      std::string name = info.param.what;
      for (char& ch : name) {
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

TEST(Entry, InstallsOnANewHandle) {
  auto boot = Started(kAllDmaOptionsOn);
  auto handles = boot->firmware().HandlesWith(gDmaRemapProtocolGuid);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_NE(handles[0], boot->imageHandle());
  auto* context = boot->image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
  EXPECT_EQ(context->Handle, handles[0]);
  EXPECT_EQ(context->Signature, 0x52414D44u);
  // The installed interface is the Protocol member inside the context itself, not a separate copy.
  EXPECT_EQ(boot->protocol(), &context->Protocol);
}

// Without the working table the entry fails, installs nothing, and leaves no
// notification behind in a module that may be unloaded.
TEST(Entry, WorkingTableUnavailable) {
  // Index 0 fails the working table, while PublishedTableUnavailable passes 1 for the published
  // one, so both tests rely on the order of the driver's reservations. The serial is looked up
  // under the same profile that is then booted.
  auto boot = Started(WithFault(kAllDmaOptionsOn, AllocationSerial(kAllDmaOptionsOn, 4096, 0)));
  EXPECT_EQ(boot->entryStatus(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot->protocol(), nullptr);
  EXPECT_EQ(boot->firmware().EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
  std::string serial = Com1(*boot);
  EXPECT_NE(serial.find("\nASSERT_EFI_ERROR (Status = Invalid Parameter)\n"), std::string::npos);
  EXPECT_NE(serial.find("dmar/DmarDriverEntry.cpp("), std::string::npos);
  // This is the asserted expression after macro expansion: the high bit combined with 2 is
  // EFI_INVALID_PARAMETER, negative as a signed value. The logged status therefore differs from
  // the EFI_OUT_OF_RESOURCES that the entry returns.
  EXPECT_NE(serial.find("): !(((INTN)(RETURN_STATUS)(((RETURN_STATUS)(0x8000000000000000ULL | "
                        "(2))))) < 0)\n"),
            std::string::npos);
  // The operations, reached directly, refuse to work without the table.
  auto insert = boot->image().Symbol<decltype(&InsertDmaRemap)>("InsertDmaRemap");
  auto fetch = boot->image().Symbol<decltype(&GetDmarTable)>("GetDmarTable");
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  // Neither call is expected to return EFI_NOT_STARTED, so a call that never ran cannot pass for a
  // refusal.
  EFI_STATUS inserted = EFI_NOT_STARTED, fetched = EFI_NOT_STARTED;
  void* address = nullptr;
  boot->OnProcessor([&] {
    inserted = insert(nullptr, DMA_REMAP_TYPE_RHSA, &rhsa);
    fetched = fetch(nullptr, &address);
  });
  EXPECT_EQ(inserted, EFI_INVALID_PARAMETER);
  EXPECT_NE(Com1(*boot).find("dmar/DmarInsert.cpp("), std::string::npos);
  EXPECT_NE(Com1(*boot).find("): ((BOOLEAN)(0==1))\n"), std::string::npos);
  EXPECT_EQ(fetched, EFI_UNSUPPORTED);
  EXPECT_EQ(address, nullptr);
}

TEST(Entry, FailedEntryWithMeasurementClosesItsEvent) {
  // With b0 at 0 the entry registers for End of DXE, as in the "remapping off" case, so the
  // failure comes with an event to undo.
  const std::string profile = IioBytes(0, 1, 1, 1, 1, 1, 1);
  auto boot = Started(WithFault(profile, AllocationSerial(profile, 4096, 0)));
  EXPECT_EQ(boot->entryStatus(), EFI_OUT_OF_RESOURCES);
  // The message proves that the registration took place; without it, the empty event group below
  // could just mean that nothing was ever registered.
  EXPECT_NE(Com1(*boot).find("Register an End of DXE event"), std::string::npos);
  EXPECT_EQ(boot->firmware().EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
  EXPECT_EQ(boot->firmware().Calls("CloseEvent"), 1u);
}

// Holds the real service for RefuseDmaRemapInstall, a plain function that cannot capture state. It
// must be set before the replacement goes into the table.
EFI_INSTALL_PROTOCOL_INTERFACE gInstall = nullptr;
EFI_STATUS EFIAPI RefuseDmaRemapInstall(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                        EFI_INTERFACE_TYPE type, VOID* interface) {
  // Only the DMA remap protocol is refused; other installations are passed on, so the failure is
  // confined to the one under test.
  if (std::memcmp(protocol, &gDmaRemapProtocolGuid, sizeof(EFI_GUID)) == 0) {
    return EFI_DEVICE_ERROR;
  }
  return gInstall(handle, protocol, type, interface);
}

// A refused installation is the entry's status; both tables stay reserved, and a
// registered measurement is closed again, whatever the options.
TEST(Entry, InstallationRefused) {
  // The first profile registers no End of DXE event and the second does, so the zero count at the
  // end covers both paths.
  for (const std::string& profile :
       {IioBytes(1, 1, 1, 1, 1, 1, 1), IioBytes(0, 1, 1, 1, 1, 1, 1)}) {
    SCOPED_TRACE(profile);
    // The boot is built directly instead of through Started, because the service has to be swapped
    // between construction and Start.
    sim::Boot boot(Profile(profile));
    gInstall = boot.firmware().BootServices()->InstallProtocolInterface;
    boot.firmware().BootServices()->InstallProtocolInterface = RefuseDmaRemapInstall;
    EXPECT_EQ(boot.Start(), EFI_DEVICE_ERROR);
    EXPECT_EQ(boot.protocol(), nullptr);
    auto* context = boot.image().Symbol<DMAR_DRIVER_CONTEXT*>("mDmarContext");
    EXPECT_TRUE(boot.firmware().Owns(context->WorkingTable));
    EXPECT_TRUE(boot.firmware().Owns(context->PublishedTable));
    EXPECT_EQ(boot.firmware().EventsInGroup(gEfiEndOfDxeEventGroupGuid), 0u);
  }
}

// Without the published table the protocol still works, and the fetch says why it cannot.
TEST(Entry, PublishedTableUnavailable) {
  auto boot = Started(WithFault(kAllDmaOptionsOn, AllocationSerial(kAllDmaOptionsOn, 4096, 1)));
  ASSERT_EQ(boot->entryStatus(), EFI_SUCCESS);
  DMA_REMAP_PROTOCOL* protocol = boot->protocol();
  const DMAR_RHSA rhsa = {RHSA_SIGNATURE, 0x1000, 0};
  EFI_STATUS insert = EFI_NOT_STARTED;
  EFI_STATUS fetch = EFI_NOT_STARTED;
  void* address = nullptr;
  boot->OnProcessor([&] {
    insert = protocol->InsertDmaRemap(protocol, DMA_REMAP_TYPE_RHSA, &rhsa);
    fetch = protocol->GetDmarTable(protocol, &address);
  });
  EXPECT_EQ(insert, EFI_SUCCESS);
  // The status differs from the EFI_UNSUPPORTED that WorkingTableUnavailable gets, so a caller can
  // tell which table is lacking.
  EXPECT_EQ(fetch, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, nullptr);
}

} // namespace
} // namespace test
