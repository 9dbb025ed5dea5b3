// Faults of the driver's memory accesses end the boot like a halt, with a reason that
// names the address and the memory it missed; the simulator itself goes on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

#include "Guid/SystemTables.h"
#include "Library/BaseMemoryLib.h"
#include "TestSupport.h"
#include "sim/Processor.h"
#include "tools/dmarsim/Report.h"

namespace test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A profile's records are handed over against guard pages, so reading past what the
// caller gave stops at once, and the reason says it is the profile's error.
TEST(FaultTrap, ReadPastACallersObjectIsTheProfilesError) {
  struct Case {
    const char* remap;
    const char* object;
    const char* note;
  };
  const Case cases[] = {
      {"type = \"DRHD\"\nregister_base = 0xFED90000\nscope_count = 5\n"
       "scopes = [ { type = 3, path = [\"1f.0\"] } ]\n",
       "past the end of the scope array of remap 1 (1 descriptor(s))",
       "its scope_count 5 is larger than its 1 scope(s): the driver cannot know an array's "
       "length"},
      {"type = \"SATC\"\nscopes = [ { type = 1, raw_path = [0x1F, 0x00, 0x02] } ]\n",
       "1 byte(s) past the end of the PCI path of scope 1 of remap 1 (3 bytes)",
       "its raw_path has no 0xFF device byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remap);
    sim::Boot boot(
        Profile(std::string(kAllDmaOptionsOn) + "[[remap]]\n" + c.remap +
                "[[remap]]\ntype = \"RHSA\"\nregister_base = 0x1000\nproximity_domain = 0\n"));
    boot.Run();
    ASSERT_TRUE(boot.halted());
    const std::string& reason = boot.machine().HaltReason();
    EXPECT_TRUE(Contains(reason, "invalid read of 0x")) << reason;
    EXPECT_TRUE(Contains(reason, "by code at DmaRemapDxe.so+0x")) << reason;
    EXPECT_TRUE(Contains(reason, c.object)) << reason;
    EXPECT_TRUE(Contains(reason, c.note)) << reason;
    EXPECT_TRUE(Contains(reason, "the profile's caller error")) << reason;
    EXPECT_EQ(boot.machine().GetHaltKind(), sim::HaltKind::CallerError);
    // The boot ended there: the insertion aborted, nothing after it ran.
    ASSERT_EQ(boot.inserts().size(), 1u);
    EXPECT_EQ(boot.inserts()[0].status, EFI_ABORTED);
    EXPECT_FALSE(boot.fetch().attempted);
    EXPECT_EQ(dmarsim::ExitCode(boot.Record()), 3);
    std::ostringstream report;
    dmarsim::PrintReport(boot, report);
    EXPECT_TRUE(Contains(report.str(),
                         "MACHINE HALTED (caller error, in an insertion): invalid read of 0x"));
  }
}

// A wild access by driver code names the address and the nearest allocation of the
// firmware's ledger; the firmware state stays for the report, and the machine stays halted.
TEST(FaultTrap, WildAccessNamesTheNearestAllocation) {
  auto boot = Started(kAllDmaOptionsOn);
  ASSERT_NE(boot->protocol(), nullptr);
  // Pages the firmware gave and took back: the driver's write lands in released memory.
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(boot->firmware().AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages),
            EFI_SUCCESS);
  const std::uint64_t serial = boot->firmware().Allocations();
  ASSERT_EQ(boot->firmware().FreePages(pages, 1), EFI_SUCCESS);
  const auto held = boot->firmware().Outstanding().size();

  auto setMem = boot->image().Symbol<decltype(&SetMem)>("SetMem");
  auto* target = reinterpret_cast<std::uint8_t*>(pages) + 0x10;
  EXPECT_FALSE(boot->OnProcessor([&] { setMem(target, 8, 0xA5); }));
  ASSERT_TRUE(boot->halted());
  const std::string& reason = boot->machine().HaltReason();
  EXPECT_TRUE(Contains(reason, sim::Sprintf("invalid write of 0x%016llX",
                                            static_cast<unsigned long long>(pages + 0x10))))
      << reason;
  EXPECT_TRUE(Contains(reason, "by code at DmaRemapDxe.so+0x")) << reason;
  EXPECT_TRUE(Contains(reason, sim::Sprintf("inside allocation pages #%llu (4096 bytes at",
                                            static_cast<unsigned long long>(serial))))
      << reason;
  EXPECT_TRUE(Contains(reason, ", released)")) << reason;
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
  EXPECT_EQ(boot->firmware().Outstanding().size(), held);
  EXPECT_NE(boot->protocol(), nullptr);
  bool ran = false;
  EXPECT_FALSE(boot->OnProcessor([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// An address far from every allocation is said to be in none, not measured against the
// nearest; one in the image names the image.
TEST(FaultTrap, AddressesAwayFromAllocationsSayWhereTheyAre) {
  struct Case {
    const char* name;
    std::function<void*(sim::Boot&)> target;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"low address",
       [](sim::Boot&) { return reinterpret_cast<void*>(0x10); },
       {"invalid write of 0x0000000000000010 by code at DmaRemapDxe.so+0x",
        "; 0x10 is in no allocation, no image and no caller's object"}},
      {"image code",
       [](sim::Boot& boot) { return reinterpret_cast<void*>(boot.image().EntryPoint()); },
       {", in the image's own memory at DmaRemapDxe.so+0x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto boot = Started(kAllDmaOptionsOn);
    auto setMem = boot->image().Symbol<decltype(&SetMem)>("SetMem");
    void* target = c.target(*boot);
    EXPECT_FALSE(boot->OnProcessor([&] { setMem(target, 8, 0xA5); }));
    for (const std::string& part : c.expected) {
      EXPECT_TRUE(Contains(boot->machine().HaltReason(), part)) << boot->machine().HaltReason();
    }
    EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
  }
}

// The processor names no address for an access to a non-canonical one: none is made up
// (the kernel's 0), and a read is not told from a write.
TEST(FaultTrap, NonCanonicalAccessNamesNoAddress) {
  struct Case {
    const char* name;
    std::function<void(sim::Boot&)> call;
  };
  const Case cases[] = {
      {"SetMem past the canonical half",
       [](sim::Boot& boot) {
         auto setMem = boot.image().Symbol<decltype(&SetMem)>("SetMem");
         setMem(reinterpret_cast<void*>(0x8000000000000000ULL), 8, 0xA5);
       }},
      {"CopyMem backward, past the canonical half",
       [](sim::Boot& boot) {
         auto copyMem = boot.image().Symbol<decltype(&CopyMem)>("CopyMem");
         auto* from = reinterpret_cast<std::uint8_t*>(0x8000000000000000ULL);
         copyMem(from + 8, from, 0x100);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto boot = Started(kAllDmaOptionsOn);
    EXPECT_FALSE(boot->OnProcessor([&] { c.call(*boot); }));
    const std::string& reason = boot->machine().HaltReason();
    EXPECT_TRUE(Contains(reason, "a general-protection fault by code at DmaRemapDxe.so+0x"))
        << reason;
    EXPECT_TRUE(Contains(reason, "(an access to a non-canonical address; the processor names "
                                 "none)"))
        << reason;
    EXPECT_FALSE(Contains(reason, "0x0000000000000000")) << reason;
    EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
  }
}

// A bus error in driver code (here a write to a mapping whose file has shrunk) is a trap.
TEST(FaultTrap, BusErrorInDriverCodeIsATrap) {
  auto boot = Started(kAllDmaOptionsOn);
  const int file = memfd_create("shrunk", MFD_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ftruncate(file, 4096), 0);
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  ASSERT_NE(page, MAP_FAILED);
  ASSERT_EQ(ftruncate(file, 0), 0);
  auto setMem = boot->image().Symbol<decltype(&SetMem)>("SetMem");
  EXPECT_FALSE(boot->OnProcessor([&] { setMem(page, 8, 0xA5); }));
  munmap(page, 4096);
  close(file);
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::Trap);
  EXPECT_TRUE(Contains(
      boot->machine().HaltReason(),
      sim::Sprintf("bus error at 0x%016llX by code at DmaRemapDxe.so+0x",
                   static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(page)))))
      << boot->machine().HaltReason();
}

// The memory services work on the driver's behalf: a bad address there halts the driver
// with the call and the address, and the simulator goes on.
TEST(FaultTrap, MemoryServicesOnABadAddressHalt) {
  struct Case {
    const char* name;
    std::function<void(EFI_BOOT_SERVICES*)> call;
    const char* reason;
  };
  static const std::uint8_t source[4] = {1, 2, 3, 4};
  const Case cases[] = {
      {"CopyMem to 0x10",
       [](EFI_BOOT_SERVICES* bs) { bs->CopyMem(reinterpret_cast<VOID*>(0x10), source, 4); },
       "): invalid write of 0x0000000000000010; 0x10 is in no allocation"},
      {"CopyMem from 0x20",
       [](EFI_BOOT_SERVICES* bs) {
         std::uint8_t target[4];
         bs->CopyMem(target, reinterpret_cast<VOID*>(0x20), 4);
       },
       ", 4): invalid read of 0x0000000000000020"},
      {"SetMem at 0x30",
       [](EFI_BOOT_SERVICES* bs) { bs->SetMem(reinterpret_cast<VOID*>(0x30), 8, 0xA5); },
       "SetMem(0x0000000000000030, 8, 0xA5): invalid write of 0x0000000000000030"},
      {"SetMem past the canonical half",
       [](EFI_BOOT_SERVICES* bs) {
         bs->SetMem(reinterpret_cast<VOID*>(0x8000000000000000ULL), 8, 0xA5);
       },
       "SetMem(0x8000000000000000, 8, 0xA5): a general-protection fault (an access to a "
       "non-canonical address; the processor names none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto boot = Started(kAllDmaOptionsOn);
    EFI_BOOT_SERVICES* bs = boot->firmware().SystemTable()->BootServices;
    EXPECT_FALSE(boot->OnProcessor([&] { c.call(bs); }));
    EXPECT_TRUE(Contains(boot->machine().HaltReason(), c.reason)) << boot->machine().HaltReason();
    EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
  }
  // Overlapping copies keep memmove's meaning, across the accessor's chunks too.
  auto boot = Started(kAllDmaOptionsOn);
  std::vector<std::uint8_t> bytes(10000);
  for (std::size_t i = 0; i < bytes.size(); i++) {
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  }
  std::vector<std::uint8_t> expected(bytes);
  std::memmove(expected.data() + 3, expected.data(), 9000);
  EFI_BOOT_SERVICES* bs = boot->firmware().SystemTable()->BootServices;
  EXPECT_TRUE(boot->OnProcessor([&] { bs->CopyMem(bytes.data() + 3, bytes.data(), 9000); }));
  EXPECT_EQ(bytes, expected);
}

VOID EFIAPI IgnoreNotify(EFI_EVENT, VOID*) {}

// Two pages, the second inaccessible: what the driver hands over can end flush against it.
struct GuardedPage {
  GuardedPage() {
    memory = static_cast<std::uint8_t*>(
        mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(memory + 4096, 4096, PROT_NONE);
  }
  ~GuardedPage() { munmap(memory, 8192); }
  // The last units bytes before the guard, as a CHAR16 string.
  CHAR16* Tail(const std::u16string& units) {
    auto* at = reinterpret_cast<CHAR16*>(memory + 4096) - units.size();
    std::memcpy(at, units.data(), units.size() * sizeof(CHAR16));
    return at;
  }
  std::uint8_t* memory;
};

// The other services read and write what the driver passes by address through the same
// accessor: a bad one halts naming the call and its parameter, and a call that fails so
// takes back what it had done.
TEST(FaultTrap, ServiceArgumentsOnABadAddressHalt) {
  static constexpr EFI_GUID kVendor = {0x1B2C3D4E, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  GuardedPage page;
  const std::uintptr_t guard = reinterpret_cast<std::uintptr_t>(page.memory) + 4096;
  struct Case {
    const char* name;
    std::function<void(EFI_SYSTEM_TABLE*)> call;
    std::string reason;
  };
  const Case cases[] = {
      {"AllocatePool's out-pointer in the guard",
       [&](EFI_SYSTEM_TABLE* st) {
         st->BootServices->AllocatePool(EfiBootServicesData, 16, reinterpret_cast<VOID**>(guard));
       },
       sim::Sprintf("AllocatePool's Buffer: invalid write of 0x%016llX",
                    static_cast<unsigned long long>(guard))},
      {"CreateEventEx's group GUID across the guard",
       [&](EFI_SYSTEM_TABLE* st) {
         EFI_EVENT event = nullptr;
         st->BootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                                         reinterpret_cast<const EFI_GUID*>(guard - 8), &event);
       },
       sim::Sprintf("CreateEventEx's EventGroup: invalid read of 0x%016llX",
                    static_cast<unsigned long long>(guard))},
      {"a variable name without its terminator before the guard",
       [&](EFI_SYSTEM_TABLE* st) {
         UINTN size = 0;
         st->RuntimeServices->GetVariable(page.Tail(u"Boot"), &kVendor, nullptr, &size, nullptr);
       },
       sim::Sprintf("GetVariable's VariableName: invalid read of 0x%016llX",
                    static_cast<unsigned long long>(guard))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto boot = Started(kAllDmaOptionsOn);
    const std::size_t outstanding = boot->firmware().Outstanding().size();
    EXPECT_FALSE(boot->OnProcessor([&] { c.call(boot->firmware().SystemTable()); }));
    EXPECT_TRUE(Contains(boot->machine().HaltReason(), c.reason)) << boot->machine().HaltReason();
    EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
    EXPECT_EQ(boot->firmware().Outstanding().size(), outstanding);
  }
  // A name whose terminator is the last unit before the guard is read whole.
  auto boot = Started(kAllDmaOptionsOn);
  boot->firmware().SetVariable(u"Boot", kVendor, 7, {0xAB});
  UINTN size = 1;
  std::uint8_t data = 0;
  EFI_STATUS status = EFI_NOT_STARTED;
  EXPECT_TRUE(boot->OnProcessor([&] {
    status = boot->firmware().SystemTable()->RuntimeServices->GetVariable(
        page.Tail(std::u16string(u"Boot") + u'\0'), &kVendor, nullptr, &size, &data);
  }));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(data, 0xAB);
}

__attribute__((noinline)) int Deeper(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Deeper(depth + 1) + frame[0];
}

// Running out of stack hits the guard below it rather than whatever memory lies there.
// A notification function at 0x10 halts the boot when End of DXE would call it, in the
// sanitizer build too (whose check of the callee read it from the simulator).
TEST(FaultTrap, EndOfDxeNotifyAtALowAddressHalts) {
  auto boot = Started(kAllDmaOptionsOn);
  EFI_BOOT_SERVICES* bs = boot->firmware().SystemTable()->BootServices;
  EFI_EVENT event = nullptr;
  ASSERT_TRUE(boot->OnProcessor([&] {
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                reinterpret_cast<EFI_EVENT_NOTIFY>(0x10), nullptr,
                                &gEfiEndOfDxeEventGroupGuid, &event),
              EFI_SUCCESS);
  }));
  boot->SignalEndOfDxe();
  ASSERT_TRUE(boot->halted());
  EXPECT_TRUE(Contains(boot->machine().HaltReason(),
                       "an event's notification function is 0x0000000000000010, not code of a "
                       "loaded image; 0x10 is in no allocation"))
      << boot->machine().HaltReason();
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::MemoryFault);
}

TEST(FaultTrap, RunawayRecursionEndsAtTheStackGuard) {
  auto boot = Started(kAllDmaOptionsOn);
  EXPECT_FALSE(boot->OnProcessor([] { Deeper(0); }));
  ASSERT_TRUE(boot->halted());
  EXPECT_TRUE(Contains(boot->machine().HaltReason(),
                       "in the guard below the processor's stack: the driver used more than "
                       "its 4096 KiB of stack"))
      << boot->machine().HaltReason();
}

// The fault stops the processor that took it: one run from inside another leaves the
// outer one running, and its machine goes on.
TEST(FaultTrap, InnerProcessorFaultsAlone) {
  sim::Machine outerMachine, innerMachine;
  sim::BootContext outerBoot{.machine = &outerMachine}, innerBoot{.machine = &innerMachine};
  sim::Processor outer(outerBoot), inner(innerBoot);
  sim::Image image;
  auto setMem = image.Symbol<decltype(&SetMem)>("SetMem");
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  bool innerReturned = true, outerGoesOn = false;
  EXPECT_TRUE(outer.Run([&] {
    innerReturned = inner.Run([&] { setMem(page, 4, 0xA5); });
    outerGoesOn = true;
  }));
  munmap(page, 4096);
  EXPECT_FALSE(innerReturned);
  EXPECT_TRUE(outerGoesOn);
  EXPECT_FALSE(outerMachine.Halted());
  ASSERT_TRUE(innerMachine.Halted());
  EXPECT_TRUE(Contains(
      innerMachine.HaltReason(),
      sim::Sprintf("invalid write of 0x%016llX",
                   static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(page)))));
  EXPECT_EQ(innerMachine.GetHaltKind(), sim::HaltKind::MemoryFault);
}

// Outside the processor a fault is not the driver's: it goes to the handler that was
// there before (here the default action), so the simulator's own bugs still crash.
TEST(FaultTrapDeathTest, FaultOutsideTheProcessorIsNotCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto boot = Started(kAllDmaOptionsOn); // the trap is installed
  EXPECT_DEATH(
      {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
      },
      "");
}

// On the processor too: a fault of the simulator's own code (a service the driver called)
// is a crash, not a halt of the driver.
TEST(FaultTrapDeathTest, FaultOfHostCodeOnTheProcessorIsNotCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto boot = Started(kAllDmaOptionsOn);
  EXPECT_DEATH(
      {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        boot->OnProcessor([&] { (void)*static_cast<volatile std::uint8_t*>(page); });
      },
      "");
}

} // namespace
} // namespace test
