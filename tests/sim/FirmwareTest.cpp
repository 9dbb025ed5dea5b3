// The host firmware's services, called through its tables the way image code calls them.
#include <gtest/gtest.h>

#include <vector>

#include "sim/BootContext.h"
#include "sim/Firmware.h"

namespace {

// Only the distinctness of these values matters. kGroup names an event group, while the other two
// serve as protocol GUIDs and again as configuration table keys and a variable's vendor GUID.
// Reusing them is harmless because each test builds its own Firmware.
constexpr EFI_GUID kGroup = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kProtocolA = {0xAAAAAAAA, 0x0001, 0x0001, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kProtocolB = {0xBBBBBBBB, 0x0002, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};

// Reaches Record through the event's untyped context pointer. The log is borrowed, so both it and
// the Notification must stay alive for as long as the event can still be signalled.
struct Notification {
  std::vector<std::pair<int, EFI_TPL>>* log;
  int id;
};

// Samples the priority from inside the notification, so the log holds the level the firmware
// really runs it at and not the level the event was created with. The signature has no room for a
// firmware pointer, hence Current().
VOID EFIAPI Record(EFI_EVENT, VOID* context) {
  auto* note = static_cast<Notification*>(context);
  note->log->emplace_back(note->id, sim::Firmware::Current().Tpl());
}

TEST(Firmware, GroupSignalRunsNotificationsByPriorityAtTheirTpl) {
  sim::Firmware firmware;
  sim::BootContext boot{.firmware = &firmware};
  sim::CurrentBoot current(boot); // the services find it
  EFI_BOOT_SERVICES* bs = firmware.BootServices();
  std::vector<std::pair<int, EFI_TPL>> log;
  Notification callback{&log, 1}, notify{&log, 2}, other{&log, 3};
  EFI_EVENT a, b, c;
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &callback, &kGroup, &a),
            EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &notify, &kGroup, &b),
            EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Record, &other, &c), EFI_SUCCESS);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, nullptr, nullptr, &c),
            EFI_INVALID_PARAMETER);

  // Raised above both: nothing runs until the priority comes back down.
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  firmware.SignalGroup(kGroup);
  EXPECT_TRUE(log.empty());
  bs->RestoreTPL(old);
  const std::vector<std::pair<int, EFI_TPL>> expected = {{2, TPL_NOTIFY}, {1, TPL_CALLBACK}};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(firmware.Tpl(), TPL_APPLICATION);

  // A closed event is no longer a member.
  log.clear();
  ASSERT_EQ(bs->CloseEvent(b), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseEvent(b), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->SignalEvent(a), EFI_SUCCESS); // signalling a member signals the group
  EXPECT_EQ(log, (std::vector<std::pair<int, EFI_TPL>>{{1, TPL_CALLBACK}}));
  EXPECT_EQ(firmware.EventsInGroup(kGroup), 1u);
}

TEST(Firmware, ProtocolDatabase) {
  sim::Firmware firmware;
  sim::BootContext boot{.firmware = &firmware};
  sim::CurrentBoot current(boot); // the services find it
  EFI_BOOT_SERVICES* bs = firmware.BootServices();
  int first = 1, second = 2, third = 3;
  EFI_HANDLE one = nullptr, two = nullptr;
  ASSERT_EQ(bs->InstallProtocolInterface(&one, &kProtocolA, EFI_NATIVE_INTERFACE, &first),
            EFI_SUCCESS);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(bs->InstallProtocolInterface(&one, &kProtocolA, EFI_NATIVE_INTERFACE, &first),
            EFI_INVALID_PARAMETER); // once per handle
  ASSERT_EQ(bs->InstallProtocolInterface(&two, &kProtocolA, EFI_NATIVE_INTERFACE, &second),
            EFI_SUCCESS);

  VOID* found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &first); // the first instance installed
  EXPECT_EQ(bs->LocateProtocol(&kProtocolB, nullptr, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bs->HandleProtocol(two, &kProtocolA, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &second);
  EXPECT_EQ(bs->HandleProtocol(two, &kProtocolB, &found), EFI_UNSUPPORTED);

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &count, &handles),
            EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(handles[0], one);
  EXPECT_EQ(handles[1], two);
  EXPECT_TRUE(firmware.Owns(handles)); // a pool buffer the caller must free
  EXPECT_EQ(bs->FreePool(handles), EFI_SUCCESS);

  // All or nothing: B goes in, A is already there, so B comes out again.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&two, &kProtocolB, &third, &kProtocolA, &third,
                                                  nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware.ProtocolsOn(two).size(), 1u);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&two, &kProtocolB, &third, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(two, &kProtocolB, &first, nullptr),
            EFI_INVALID_PARAMETER); // wrong interface
  ASSERT_EQ(bs->UninstallMultipleProtocolInterfaces(two, &kProtocolB, &third, &kProtocolA, &second,
                                                    nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(firmware.HandleExists(two)); // a handle with nothing on it is gone
}

TEST(Firmware, MemoryLedgerAndFaults) {
  sim::Firmware firmware;
  sim::BootContext boot{.firmware = &firmware};
  sim::CurrentBoot current(boot); // the services find it
  EFI_BOOT_SERVICES* bs = firmware.BootServices();
  firmware.FailAllocation(2);
  VOID* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &pool), EFI_SUCCESS);
  VOID* failed = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 100, &failed), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(failed, nullptr);
  EFI_PHYSICAL_ADDRESS pages = 0xFFFFFFFF;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 3, &pages), EFI_SUCCESS);
  EXPECT_LE(pages + 3 * 4096 - 1, 0xFFFFFFFFULL);
  auto outstanding = firmware.Outstanding();
  ASSERT_EQ(outstanding.size(), 2u);
  EXPECT_EQ(outstanding[0].serial, 1u);
  EXPECT_EQ(outstanding[1].serial, 3u);
  EXPECT_TRUE(outstanding[1].pages);
  EXPECT_EQ(bs->FreePages(pages, 2), EFI_NOT_FOUND); // not what was allocated
  EXPECT_EQ(bs->FreePages(pages, 3), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(pool), EFI_INVALID_PARAMETER); // twice
  EXPECT_TRUE(firmware.Outstanding().empty());
  EXPECT_EQ(firmware.History().size(), 2u); // the failed one is not in the ledger
}

TEST(Firmware, ConfigurationTablesAndVariables) {
  sim::Firmware firmware;
  sim::BootContext boot{.firmware = &firmware};
  sim::CurrentBoot current(boot); // the services find it
  int table = 0;
  EFI_SYSTEM_TABLE* st = firmware.SystemTable();
  ASSERT_EQ(st->BootServices->InstallConfigurationTable(&kProtocolA, &table), EFI_SUCCESS);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &table);
  EXPECT_EQ(st->BootServices->InstallConfigurationTable(&kProtocolB, nullptr), EFI_NOT_FOUND);
  ASSERT_EQ(st->BootServices->InstallConfigurationTable(&kProtocolA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(st->NumberOfTableEntries, 0u);

  firmware.SetVariable(u"Mask", kProtocolA, 7, {1, 2, 3});
  UINTN size = 2;
  UINT8 data[3];
  UINT32 attributes = 0;
  EXPECT_EQ(st->RuntimeServices->GetVariable(u"Mask", &kProtocolA, &attributes, &size, data),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(st->RuntimeServices->GetVariable(u"Mask", &kProtocolA, &attributes, &size, data),
            EFI_SUCCESS);
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(st->RuntimeServices->GetVariable(u"Other", &kProtocolA, nullptr, &size, data),
            EFI_NOT_FOUND);
}

} // namespace
