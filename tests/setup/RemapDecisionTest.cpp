// The DMA-remapping decision end to end: the overlay rules and tables decide the options
// the driver entry reads, the protocol record carries them, and End of DXE measures when
// remapping or protection is off.
#include <gtest/gtest.h>

#include <string>

#include "AttributeFixture.h"
#include "sim/tpm/Tpm2Model.h"

namespace test {
namespace {

// The rest of the boot after the entry: insertions, the ACPI fetch and End of DXE.
void FinishBoot(Driver& driver) {
  driver.boot().InsertStructures();
  driver.boot().Fetch();
  driver.boot().SignalEndOfDxe();
}

bool MeasuredDmaProtectionDisabled(sim::Boot& boot) {
  const auto& events = boot.tpm2()->Events();
  return events.size() == 1 && events[0].pcr == 7 &&
         std::string(events[0].data.begin(), events[0].data.end()) == "DMA Protection Disabled";
}

std::uint16_t Read16(Driver& driver, const char* structure, UINTN offset) {
  auto bytes = driver.Read(structure, offset, 2);
  return bytes.size() == 2 ? static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8) : 0;
}

// Four sockets with processors 3 and 4 on the board, x2APIC and virtualisation "Disabled":
// the rule forces the remapping group and X2ApicEnabled to 1, while virtualisation off
// leaves DMA protection 0, so End of DXE measures. The other structures get what the
// platform calls for.
TEST(RemapDecision, FourSocketServer) {
  Driver driver(
      sim::LoadProfile(std::string(DMAR_SOURCE_DIR) + "/profiles/four-socket-server.toml"));
  const DMA_REMAP_PROTOCOL* protocol = driver.boot().protocol();
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->DmaRemapEnabled, 1);
  EXPECT_EQ(protocol->DmaProtectionEnabled, 0);
  EXPECT_EQ(protocol->IioOption3Effective, 1);
  EXPECT_EQ(protocol->X2ApicEnabled, 1);
  FinishBoot(driver);
  EXPECT_TRUE(MeasuredDmaProtectionDisabled(driver.boot()));

  EXPECT_EQ(Read16(driver, "SocketMpLinkConfig", 51), 4); // MMIOH size
  EXPECT_EQ(driver.Byte("SocketMemoryConfig", 166), 1);   // HBM cache mode
  auto power = driver.Read("SocketPowerManagementConfig", 0, 524);
  ASSERT_EQ(power.size(), 524u);
  EXPECT_EQ(power[321] | power[322] << 8, 250);
  EXPECT_EQ(power[325] | power[326] << 8, 300);
  EXPECT_EQ(power[100], 1);
  EXPECT_EQ(power[101] | power[102] << 8, 3440);
  EXPECT_EQ(power[2], 20); // "2.0GHz"
  EXPECT_EQ(power[55], 0); // "PackageCStates" "Disabled"

  // A read of the processor-core settings writes both attributes "Enabled"; from then on
  // the tables see virtualisation on, and the next SocketIioConfig read turns DMA
  // protection on as well.
  EXPECT_EQ(driver.Byte("SocketProcessorCoreConfig", 14), 1);
  EXPECT_EQ(driver.Byte("SocketProcessorCoreConfig", 2), 1);
  EXPECT_EQ(driver.Stored(u"ProcX2Apic"), "\"Enabled\"");
  EXPECT_EQ(driver.Stored(u"ProcVirtualization"), "\"Enabled\"");
  EXPECT_EQ(driver.Byte("SocketIioConfig", 2), 1);
}

// Two sockets (T below 256), processors 3 and 4 absent, x2APIC and virtualisation
// "Disabled": the group becomes 0 whatever the setup HOB held, and End of DXE measures.
TEST(RemapDecision, TwoSocketsWithX2ApicAndVirtualisationOff) {
  sim::Profile profile = ServerProfile();
  profile.attributes.values[u"ProcX2Apic"] = Utf16Bytes(u"Disabled");
  profile.attributes.values[u"ProcVirtualization"] = Utf16Bytes(u"Disabled");
  Driver driver(profile);
  const DMA_REMAP_PROTOCOL* protocol = driver.boot().protocol();
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->DmaRemapEnabled, 0);
  EXPECT_EQ(protocol->IioOption3Effective, 0);
  EXPECT_EQ(protocol->DmaProtectionEnabled, 0);
  EXPECT_EQ(protocol->X2ApicEnabled, 0);
  auto group = driver.Read("SocketIioConfig", 0, 8);
  ASSERT_EQ(group.size(), 8u);
  EXPECT_EQ(group[0] | group[3] | group[4] | group[7], 0);
  FinishBoot(driver);
  EXPECT_TRUE(MeasuredDmaProtectionDisabled(driver.boot()));
  EXPECT_TRUE(driver.services().Written().empty());
}

} // namespace
} // namespace test
