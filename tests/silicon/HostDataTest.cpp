// KTI host data, the system-information block and the static pointer table.
#include <cstring>

#include "Guid/StaticPointerTable.h"
#include "Guid/SystemTables.h"
#include "HostBridge.h"
#include "Library/CpuAndRevisionLib.h"
#include "Library/HobLib.h"
#include "Library/IioSysInfoLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SysHostPointerLib.h"
#include "Library/SystemInfoLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UpiHostDataLib.h"
#include "Protocol/KtiHostData.h"
#include "SiliconFixture.h"

namespace test {
namespace {

// An assertion of an error status, reported by this source file: the status line, then the
// report naming the file.
bool StatusAssertedIn(const std::string& serial, const std::string& status,
                      const std::string& file) {
  // Both lines must follow each other directly and start a new line. The file name separates the
  // library's own assertion from the entry chain's for the same status; the source line number
  // after the parenthesis is left open.
  return Contains(serial, "\nASSERT_EFI_ERROR (Status = " + status + ")\nASSERT [DmaRemapDxe] " +
                              file + "(");
}

// The entry chain asserts a failed constructor's status from this source file, so a log without
// the name means that no constructor failure was reported there.
constexpr char kChain[] = "module/ModuleEntryPoint.cpp";

std::vector<sim::Allocation> RuntimeCodePages(sim::Boot& boot) {
  std::vector<sim::Allocation> pages;
  for (const auto& allocation : boot.firmware().Outstanding()) {
    // Only allocations still outstanding are seen, so pages that were released again do not count.
    // The tests take runtime-code pages as the mark of the published KTI copy, and an empty list
    // means that no copy was left behind.
    if (allocation.pages && allocation.type == EfiRuntimeServicesCode) {
      pages.push_back(allocation);
    }
  }
  return pages;
}

TEST(KtiHostData, PublishedCopyHoldsTheBlocksAtTheirOffsetsBelow4GiB) {
  auto boot = BootWith("");
  auto* buffer = static_cast<std::uint8_t*>(*EXPORT(*boot, mDxeKtiProtocol));
  ASSERT_NE(buffer, nullptr);
  // The module's own pointer and the installed protocol must name the same buffer, since other
  // images find the data only through the protocol.
  EXPECT_EQ(boot->firmware().Locate(gKtiHostDataProtocolGuid), buffer);

  auto pages = RuntimeCodePages(*boot);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].address, buffer);
  EXPECT_EQ(pages[0].size, 3u * 4096);
  // The end of the three pages is compared, not their start, and it may equal 4 GiB because it is
  // one past the last byte.
  EXPECT_LE(reinterpret_cast<std::uint64_t>(buffer) + 3 * 4096, 0x100000000ULL);

  // The three blocks start at these byte offsets in the one buffer, and GetKtiHostData must answer
  // with the same offsets below. The comparison covers each block's full size as the simulator
  // supplies it.
  const std::size_t offsets[3] = {0, 590, 9769};
  for (unsigned type = 0; type < 3; type++) {
    auto block = sim::KtiHostBlock(boot->profile().silicon.kti, type);
    EXPECT_EQ(std::memcmp(buffer + offsets[type], block.data(), block.size()), 0) << type;
  }

  auto get = EXPORT(*boot, GetKtiHostData);
  void* results[5] = {};
  boot->OnProcessor([&] {
    // Three valid types are followed by one just past the range and one negative.
    const INT32 types[5] = {0, 1, 2, 3, -1};
    for (int i = 0; i < 5; i++) {
      results[i] = get(types[i]);
    }
  });
  EXPECT_EQ(results[0], buffer);
  EXPECT_EQ(results[1], buffer + 590);
  EXPECT_EQ(results[2], buffer + 9769);
  EXPECT_EQ(results[3], nullptr);
  EXPECT_EQ(results[4], nullptr);
  // Type 3 fails the range check; -1 passes the signed check and falls to "0".
  std::string serial = Com1(*boot);
  EXPECT_TRUE(Contains(serial, "): KtiHostType < KtiHostMax\n"));
  EXPECT_TRUE(Contains(serial, "): 0\n"));
}

TEST(KtiHostData, AlreadyPublishedCopyIsShared) {
  auto boot = BootWith("[silicon.kti]\npreinstalled = true\n");
  std::uint8_t* shared = boot->silicon().PreinstalledKti();
  EXPECT_EQ(*EXPORT(*boot, mDxeKtiProtocol), shared);
  // An image that finds the protocol installed must not allocate a copy of its own.
  EXPECT_TRUE(RuntimeCodePages(*boot).empty());
  // Block 1 is asked for because its offset is not 0, which shows that the offsets are applied to
  // the shared buffer too.
  void* block1 = nullptr;
  boot->OnProcessor([&] { block1 = EXPORT(*boot, GetKtiHostData)(1); });
  EXPECT_EQ(block1, shared + 590);
  // The constructor succeeded: the chain reports nothing.
  EXPECT_FALSE(Contains(Com1(*boot), kChain)) << Com1(*boot);
}

// Another image, loaded side by side, publishes first; this boot's image shares its copy.
TEST(KtiHostData, SecondImageSharesTheFirstImagesCopy) {
  // The boot is created but not started, because the other image has to publish before this boot's
  // image runs.
  sim::Boot boot(Profile(std::string(kAllDmaOptionsOn)));
  sim::Image first;
  // The second image is attached to the same machine, so both work with one set of boot services
  // and one HOB list.
  first.Symbol<decltype(&KitHostAttach)>("KitHostAttach")(boot.machine().Bridge());
  EFI_HANDLE handle = boot.firmware().CreateImageHandle();
  EFI_STATUS status = EFI_NOT_STARTED;
  boot.OnProcessor([&] {
    EFI_SYSTEM_TABLE* st = boot.firmware().SystemTable();
    // The order matters: publishing uses the boot services and the HOB list, so the constructors
    // of those two libraries run first.
    first.Symbol<decltype(&UefiBootServicesTableLibConstructor)>(
        "UefiBootServicesTableLibConstructor")(handle, st);
    first.Symbol<decltype(&HobLibConstructor)>("HobLibConstructor")(handle, st);
    status = first.Symbol<decltype(&PublishKtiHostData)>("PublishKtiHostData")(handle, st);
  });
  ASSERT_EQ(status, EFI_SUCCESS);
  void* published = *first.Symbol<void**>("mDxeKtiProtocol");
  // The count is taken before Start, so an equal count afterwards proves that this boot's image
  // allocated no pages at all.
  unsigned pagesBefore = boot.firmware().Calls("AllocatePages");

  boot.Start();
  EXPECT_EQ(*EXPORT(boot, mDxeKtiProtocol), published);
  EXPECT_EQ(boot.firmware().Calls("AllocatePages"), pagesBefore);
  EXPECT_EQ(boot.firmware().HandlesWith(gKtiHostDataProtocolGuid).size(), 1u);
}

// A missing block, or a HOB too short to carry its block, publishes nothing, and every
// topology query answers as for no data.
TEST(KtiHostData, MissingBlockPublishesNothing) {
  for (std::string fault : {"missing_block = 0", "missing_block = 1", "missing_block = 2",
                            "short_block = 0", "short_block = 1", "short_block = 2"}) {
    SCOPED_TRACE(fault);
    // The profile describes four sockets with valid chop 2 and HBM present. Real data would thus
    // give answers different from the ones expected below, so a query that used a partial copy
    // would be caught.
    auto boot = BootWith("[silicon.kti]\nsocket_mask = 0xF\nchop_valid = [1, 1, 1, 1]\n"
                         "chop = [2, 2, 2, 2]\nhbm = 1\n" +
                         fault + "\n");
    EXPECT_EQ(*EXPORT(*boot, mDxeKtiProtocol), nullptr);
    EXPECT_EQ(boot->firmware().Locate(gKtiHostDataProtocolGuid), nullptr);
    EXPECT_TRUE(RuntimeCodePages(*boot).empty());
    std::string serial = Com1(*boot);
    EXPECT_TRUE(Contains(serial, "): GuidHob != ((void *) 0)\n"));
    EXPECT_TRUE(Contains(serial, "\nASSERT_EFI_ERROR (Status = Not Found)\n"));

    // Each variable starts with a value other than its expected answer, so a skipped query shows.
    unsigned present = 1, count = 1, chop = 0, valid = 1, hbm = 1;
    ASSERT_TRUE(boot->OnProcessor([&] {
      present = EXPORT(*boot, IsSocketPresent)(0);
      count = EXPORT(*boot, CountPresentSockets)();
      chop = EXPORT(*boot, GetSocketChop)(0);
      valid = EXPORT(*boot, IsBootSocketChopValid)();
      hbm = EXPORT(*boot, IsHbmPresent)();
    }));
    EXPECT_EQ(present, 0u);
    EXPECT_EQ(count, 0u);
    // 255 stands for no chop here; 0 would not do, because it is a chop that occurs in the
    // revision rows.
    EXPECT_EQ(chop, 255u);
    EXPECT_EQ(valid, 0u);
    EXPECT_EQ(hbm, 0u);
    EXPECT_TRUE(Contains(Com1(*boot), "): mDxeKtiProtocol != ((void *) 0)\n"));
  }
}

// The real service is kept in a global because the boot services table takes a plain function
// pointer, which cannot carry captured state.
EFI_INSTALL_PROTOCOL_INTERFACE gInstall = nullptr;
EFI_STATUS EFIAPI RefuseKtiInstall(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                   EFI_INTERFACE_TYPE type, VOID* interface) {
  // Only the KTI protocol is refused. All other installations go through, so the boot fails at
  // this one point.
  if (std::memcmp(protocol, &gKtiHostDataProtocolGuid, sizeof(EFI_GUID)) == 0) {
    return EFI_DEVICE_ERROR;
  }
  return gInstall(handle, protocol, type, interface);
}

// The chain reports the installation's failure, not the release's success.
TEST(KtiHostData, FailedInstallationReleasesThePagesAndReturnsItsStatus) {
  sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) + std::string(kVerbose)));
  // The service is saved and replaced before Start, since the library installs its protocol during
  // the entry.
  gInstall = boot.firmware().BootServices()->InstallProtocolInterface;
  boot.firmware().BootServices()->InstallProtocolInterface = RefuseKtiInstall;
  boot.Start();
  EXPECT_EQ(*EXPORT(boot, mDxeKtiProtocol), nullptr);
  // The pages were allocated before the installation failed, so they must be given back and the
  // module's pointer must stay null.
  EXPECT_TRUE(RuntimeCodePages(boot).empty());
  EXPECT_EQ(boot.firmware().Calls("FreePages"), 1u);
  EXPECT_TRUE(Contains(Com1(boot), "\nASSERT_EFI_ERROR (Status = Device Error)\n"));
}

EFI_ALLOCATE_PAGES gAllocatePages = nullptr;
// This is reset before each boot, so a value left from the previous pass cannot satisfy the check.
EFI_PHYSICAL_ADDRESS gRequestedMaximum = 0;
EFI_STATUS gRuntimeCodeAnswer = EFI_SUCCESS;
// Notes the highest address asked for with the runtime-code pages and answers them with
// gRuntimeCodeAnswer (success: the firmware's own allocation).
EFI_STATUS EFIAPI WatchRuntimeCodePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
                                        UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (memoryType == EfiRuntimeServicesCode) {
    // The address is read before the real call, because the same variable carries the limit in and
    // the allocated address out.
    gRequestedMaximum = *memory;
    if (EFI_ERROR(gRuntimeCodeAnswer)) {
      return gRuntimeCodeAnswer;
    }
  }
  return gAllocatePages(type, memoryType, pages, memory);
}

// The copy's three pages are asked for below 4 GiB: highest address 0xFFFFFFFF. A refusal
// is asserted by the library with its status, and the chain reports the same status.
TEST(KtiHostData, PagesBelow4GiBAndTheirRefusal) {
  // The same boot runs twice, once with the request passed on and once with it refused; the
  // requested limit must be the same in both.
  for (EFI_STATUS answer : std::initializer_list<EFI_STATUS>{EFI_SUCCESS, EFI_OUT_OF_RESOURCES}) {
    SCOPED_TRACE(answer);
    sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) + std::string(kVerbose)));
    gAllocatePages = boot.firmware().BootServices()->AllocatePages;
    gRequestedMaximum = 0;
    gRuntimeCodeAnswer = answer;
    boot.firmware().BootServices()->AllocatePages = WatchRuntimeCodePages;
    boot.Start();
    // The real service is put back once the entry is over, so later allocations no longer pass
    // through the watcher.
    boot.firmware().BootServices()->AllocatePages = gAllocatePages;
    EXPECT_EQ(gRequestedMaximum, 0xFFFFFFFFu);
    const std::string serial = Com1(boot);
    if (answer == EFI_SUCCESS) {
      EXPECT_NE(*EXPORT(boot, mDxeKtiProtocol), nullptr);
      EXPECT_FALSE(Contains(serial, kChain)) << serial;
    } else {
      EXPECT_EQ(*EXPORT(boot, mDxeKtiProtocol), nullptr);
      // The refusal must show up twice: here from the library that made the request, and below
      // from the entry chain that received the returned status.
      EXPECT_TRUE(StatusAssertedIn(serial, "Out of Resources",
                                   "Library/UpiHostDataLib/UpiHostDataLibDxe.cpp"))
          << serial;
      EXPECT_TRUE(StatusAssertedIn(serial, "Out of Resources", kChain)) << serial;
    }
  }
}

EFI_FREE_PAGES gFreePages = nullptr;
// All releases are refused, not only that of the KTI pages, which is why the test puts the real
// service back right after Start.
EFI_STATUS EFIAPI RefuseFreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return EFI_INVALID_PARAMETER;
}

// A release that fails too is asserted on its own status, and the installation's
// status is still the one the chain reports.
TEST(KtiHostData, FailedReleaseAfterFailedInstallationIsAssertedAsStatus) {
  sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) + std::string(kVerbose)));
  EFI_BOOT_SERVICES* bs = boot.firmware().BootServices();
  gInstall = bs->InstallProtocolInterface;
  gFreePages = bs->FreePages;
  bs->InstallProtocolInterface = RefuseKtiInstall;
  bs->FreePages = RefuseFreePages;
  boot.Start();
  bs->FreePages = gFreePages;
  EXPECT_EQ(*EXPORT(boot, mDxeKtiProtocol), nullptr);
  std::string serial = Com1(boot);
  // The release's status comes first in the log, and the later searches start from its position,
  // so an earlier line with the same text cannot satisfy them.
  std::size_t release = serial.find("\nASSERT_EFI_ERROR (Status = Invalid Parameter)\n");
  ASSERT_NE(release, std::string::npos);
  std::size_t file = serial.find("UpiHostDataLibDxe.cpp(", release);
  ASSERT_NE(file, std::string::npos);
  std::string line = serial.substr(file, serial.find('\n', file) - file);
  // The expression is the expanded check of a status value, so the release was asserted through
  // its status and not by a plain FALSE.
  EXPECT_TRUE(line.ends_with("): !(((INTN)(RETURN_STATUS)(Status)) < 0)")) << line;
  // The device error must come after the release's assertion: the library first tries to free the
  // pages and then returns the status of the installation.
  EXPECT_TRUE(Contains(serial.substr(release), "\nASSERT_EFI_ERROR (Status = Device Error)\n"));
}

TEST(SystemInfo, FieldsOfThePublishedBlock) {
  // Socket 2 is used because 0 is also the answer when there is no block.
  auto boot = BootWith("[silicon.system_info]\nboot_socket = 2\n");
  std::uint8_t* block = boot->silicon().SystemInfoBlock();
  void* found = nullptr;
  UINT8* section = nullptr;
  unsigned socket = 0;
  boot->OnProcessor([&] {
    found = EXPORT(*boot, GetSystemInfoBlock)();
    section = EXPORT(*boot, GetSystemInfoSection)();
    socket = EXPORT(*boot, GetBootSocketId)();
  });
  EXPECT_EQ(found, block);
  // The section is not a separate allocation but starts at byte 18 of the block.
  EXPECT_EQ(section, block + 18);
  EXPECT_EQ(socket, 2u);
}

TEST(SystemInfo, WithoutTheBlockAnswersNullAndSocketZero) {
  auto boot = BootWith("[silicon.system_info]\npresent = false\n");
  // The seeds are a non-null pointer and socket 9, so null and 0 must come from the calls
  // themselves.
  void* section = reinterpret_cast<void*>(1);
  unsigned socket = 9;
  ASSERT_TRUE(boot->OnProcessor([&] {
    section = EXPORT(*boot, GetSystemInfoSection)();
    socket = EXPORT(*boot, GetBootSocketId)();
  }));
  EXPECT_EQ(section, nullptr);
  EXPECT_EQ(socket, 0u);
  // The library asserts the lookup's status and returns it, so the chain reports it too.
  const std::string serial = Com1(*boot);
  EXPECT_TRUE(StatusAssertedIn(serial, "Not Found", "Library/SystemInfoLib/SystemInfoLibDxe.cpp"))
      << serial;
  EXPECT_TRUE(StatusAssertedIn(serial, "Not Found", kChain)) << serial;
}

TEST(StaticPointerTable, EntryTenAndTheUnsupportedSet) {
  auto boot = BootWith("");
  UINT64 slot = 0;
  boot->OnProcessor([&] {
    slot = EXPORT(*boot, GetCpuAndRevisionSlot)();
    // Setting the slot is unsupported: it must assert and leave the entry as it was.
    EXPORT(*boot, SetCpuAndRevisionSlot)(0x1234);
    // Reading the slot again shows whether the set changed it. A difference turns the result into
    // 0, which the check against 0 below would catch.
    slot = slot == EXPORT(*boot, GetCpuAndRevisionSlot)() ? slot : 0;
  });
  EXPECT_EQ(slot, boot->silicon().Entry10());
  EXPECT_NE(slot, 0u);
  EXPECT_TRUE(Contains(Com1(*boot), "): ((BOOLEAN)(0==1))\n"));
}

// No HOB, or entry 10 empty: nothing is read or written through it.
TEST(StaticPointerTable, NoTableOrEmptyEntryAnswersNoProcessor) {
  // The first case has no table to search, the second a table whose entry 10 is empty; the queries
  // must give the same answers for both.
  for (const char* spt : {"hob = false", "record = \"none\""}) {
    SCOPED_TRACE(spt);
    auto boot = BootWith(std::string("[silicon.static_pointer_table]\n") + spt + "\n");
    EXPECT_FALSE(boot->halted());
    UINT64 slot = 1;
    BOOLEAN any = TRUE, specific = TRUE;
    unsigned iio = 1;
    ASSERT_TRUE(boot->OnProcessor([&] {
      slot = EXPORT(*boot, GetCpuAndRevisionSlot)();
      // 0x1FF accepts any revision and 0x55 needs a lookup. Both must answer FALSE without a
      // record to look at.
      any = EXPORT(*boot, IsCpuAndRevision)(6, 0x1FF);
      specific = EXPORT(*boot, IsCpuAndRevision)(6, 0x55);
      iio = EXPORT(*boot, GetIioPerSocketCount)();
    }));
    EXPECT_EQ(slot, 0u);
    EXPECT_FALSE(any);
    EXPECT_FALSE(specific);
    EXPECT_EQ(iio, 0u);
    EXPECT_TRUE(
        Contains(Com1(*boot), "ASSERT [DmaRemapDxe] Library/IioSysInfoLib/IioSysInfoLib.cpp("))
        << Com1(*boot);
  }
  // The messages about the missing HOB belong to the first case only, so they are checked on a
  // boot of their own.
  auto boot = BootWith("[silicon.static_pointer_table]\nhob = false\n");
  std::string serial = Com1(*boot);
  EXPECT_TRUE(Contains(serial, "): HobPtr != ((void *) 0)\n"));
  EXPECT_TRUE(Contains(serial, "\nASSERT_RETURN_ERROR (Status = Not Found)\n"));
}

// The search runs once: a second call succeeds without looking at the HOB again, while
// the check of a HOB whose name no longer matches halts the machine.
TEST(StaticPointerTable, SecondLocateSkipsTheSearchAndABadNameHalts) {
  auto boot = BootWith("");
  UINT64* table = *EXPORT(*boot, mStaticPointerTable);
  ASSERT_NE(table, nullptr);
  // The table is the data of a GUID HOB, and the 16-byte GUID lies directly before it. Flipping
  // its first byte makes a fresh search fail, so success below means that the stored pointer was
  // used.
  reinterpret_cast<std::uint8_t*>(table)[-16] ^= 0xFF; // the HOB's name
  EFI_STATUS status = EFI_NOT_STARTED;
  ASSERT_TRUE(boot->OnProcessor([&] { status = EXPORT(*boot, LocateStaticPointerTable)(); }));
  EXPECT_EQ(status, EFI_SUCCESS);
  // OnProcessor answers false here because the machine halts inside the call, so nothing after the
  // check would run.
  EXPECT_FALSE(boot->OnProcessor([&] { EXPORT(*boot, CheckStaticPointerTable)(); }));
  EXPECT_TRUE(boot->halted());
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::Assertion);
  EXPECT_TRUE(Contains(Com1(*boot), "): DoesGuidMatch\n"));
}

TEST(StaticPointerTable, CheckWithoutATableHalts) {
  auto boot = BootWith("[silicon.static_pointer_table]\nhob = false\n");
  EXPECT_FALSE(boot->OnProcessor([&] { EXPORT(*boot, CheckStaticPointerTable)(); }));
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::Assertion);
  EXPECT_TRUE(Contains(Com1(*boot), "): mStaticPointerTable != ((void *) 0)\n"));
}

// A table whose HOB ends before entry 10 has no entry 10: nothing is read past the HOB.
TEST(StaticPointerTable, TableTooShortForEntryTenHasNoRecord) {
  sim::Boot boot(Profile("[silicon.static_pointer_table]\nhob = false\n"));
  // Ten 8-byte entries fill 80 bytes, so the last index is 9 and entry 10 would start just behind
  // the data. The filler is not 0, so a slot of 0 cannot have been read from the table.
  const std::vector<std::uint8_t> tenEntries(8 * 10, 0xEE);
  boot.hobs().AddGuid(gStaticPointerTableHobGuid, tenEntries);
  // The list is built after the new HOB was added and is registered before Start, because the
  // image looks for the table during its entry.
  boot.firmware().SetConfigurationTable(gEfiHobListGuid, boot.hobs().Build());
  boot.Start();
  UINT64 slot = 1;
  ASSERT_TRUE(boot.OnProcessor([&] { slot = EXPORT(boot, GetCpuAndRevisionSlot)(); }));
  EXPECT_EQ(slot, 0u);
  EXPECT_TRUE(Contains(Com1(boot), "Static pointer table: 10 entries, no entry 10\n"));
}

// A table 24 bytes above address 0 means a HOB at address 0: halted, nothing read.
TEST(StaticPointerTable, CheckOfAHobAtAddressZeroHalts) {
  auto boot = BootWith("");
  *EXPORT(*boot, mStaticPointerTable) = reinterpret_cast<UINT64*>(24);
  // The check steps back from the table over the 8-byte HOB header and the 16-byte GUID: 24 - 24 =
  // 0. The null test must come before the name is compared, or the comparison would read near
  // address 0.
  EXPECT_FALSE(boot->OnProcessor([&] { EXPORT(*boot, CheckStaticPointerTable)(); }));
  EXPECT_TRUE(boot->halted());
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::Assertion);
  EXPECT_TRUE(Contains(Com1(*boot), "): StaticPointerTableHob != ((void *) 0)\n"));
}

} // namespace
} // namespace test
