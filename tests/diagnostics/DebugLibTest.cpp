// The debug library: the error-level mask and its sources, the three sinks, assertion
// reports, the debug mask protocol, the destructor and the dead loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "DiagnosticsSupport.h"
#include "Guid/SystemTables.h"
#include "Library/DebugLib.h"
#include "Library/DebugLibConstructors.h"
#include "Library/HobLib.h"
#include "Pi/PiHob.h"
#include "Library/IoLib.h"
#include "Protocol/DebugMask.h"
#include "Protocol/DebugRedirect.h"
#include "Protocol/SerialIo.h"
#include "tools/dmarsim/Report.h"

namespace test {
namespace {

using sim::operator==;

// Prints through the image's DebugPrint on the simulated processor.
void Print(sim::Boot& boot, UINTN level, const char* format, const char* text = "") {
  auto print = Export<decltype(&DebugPrint)>(boot, "DebugPrint");
  boot.OnProcessor([&] { print(level, format, text); });
}

EFI_DEBUG_MASK_PROTOCOL* MaskProtocol(sim::Boot& boot) {
  void* interface = nullptr;
  boot.OnProcessor([&] {
    boot.firmware().HandleProtocol(boot.imageHandle(), &gEfiDebugMaskProtocolGuid, &interface);
  });
  return static_cast<EFI_DEBUG_MASK_PROTOCOL*>(interface);
}

UINTN CurrentMask(sim::Boot& boot) {
  EFI_DEBUG_MASK_PROTOCOL* protocol = MaskProtocol(boot);
  UINTN mask = 0xDEAD;
  EFI_STATUS status = EFI_NOT_STARTED;
  boot.OnProcessor([&] { status = protocol->GetDebugMask(protocol, &mask); });
  EXPECT_EQ(status, EFI_SUCCESS);
  return mask;
}

// The CMOS bytes from 0x7A on that were read, by the index written to port 0x70 (the
// mask is in 0x7A..0x7D).
std::vector<std::uint64_t> CmosIndexes(sim::Boot& boot) {
  std::vector<std::uint64_t> indexes;
  for (const PortWrite& write : WritesTo(boot, {0x70})) {
    if (write.second >= 0x7A) {
      indexes.push_back(write.second);
    }
  }
  return indexes;
}

// The mask comes from the HOB whatever CMOS holds, else from CMOS 0x7A..0x7D (read once,
// in the mask's constructor, before the serial transport starts); with both 0 the serial
// ports stay silent. Once settled, a message does not look at the TPL again.
TEST(DebugMask, SourcesAndTheSerialSink) {
  const std::string kCmos = "[cmos]\nbytes = { 0x7A = 0x40, 0x7B = 0x00, 0x7C = 0x00, 0x7D = 0x80, "
                            "0x7E = 0xFF }\n";
  const std::vector<std::uint64_t> kMaskBytes = {0x7A, 0x7B, 0x7C, 0x7D};
  struct Case {
    std::string profile;
    UINTN mask;
    bool fromCmos;
  };
  const Case cases[] = {
      {"[debug]\nmask_hob = 0x80000040\n[cmos]\nbytes = { 0x7A = 0xFF, 0x7B = 0xFF, 0x7C = 0xFF, "
       "0x7D = 0xFF }\n",
       0x80000040, false},
      {"[debug]\nmask_hob = 0x7FFFFFFF00400000\n", 0x00400000, false}, // low 32 bits only
      {"[debug]\nmask_hob = false\n" + kCmos, 0x80000040, true},
      {std::string(kSilent), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto boot = Started(std::string(kAllDmaOptionsOn) + c.profile);
    EXPECT_EQ(CurrentMask(*boot), c.mask);
    EXPECT_EQ(CmosIndexes(*boot), c.fromCmos ? kMaskBytes : std::vector<std::uint64_t>{});
    if (c.fromCmos) {
      const auto& trace = boot->machine().Trace();
      auto maskRead = [](const sim::Access& access) {
        return access.kind == sim::Access::Kind::IoWrite && access.address == 0x70 &&
               access.value == 0x7A;
      };
      auto uartWrite = [](const sim::Access& access) {
        return access.kind == sim::Access::Kind::IoWrite && access.address >= 0x2F8 &&
               access.address <= 0x3FF;
      };
      EXPECT_LT(std::find_if(trace.begin(), trace.end(), maskRead),
                std::find_if(trace.begin(), trace.end(), uartWrite));
    }
    EXPECT_EQ(boot->firmware().Tpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
    const unsigned raises = boot->firmware().Calls("RaiseTPL");
    const std::size_t mark = Com1(*boot).size();
    Print(*boot, DEBUG_ERROR, "error %a\n", "E");
    Print(*boot, DEBUG_INFO, "info %a\n", "I");
    Print(*boot, DEBUG_VERBOSE, "verbose %a\n", "V");
    EXPECT_EQ(boot->firmware().Calls("RaiseTPL"), raises);
    EXPECT_EQ(CmosIndexes(*boot), c.fromCmos ? kMaskBytes : std::vector<std::uint64_t>{});
    std::string expected;
    expected += (c.mask & DEBUG_ERROR) ? "error E\n" : "";
    expected += (c.mask & DEBUG_INFO) ? "info I\n" : "";
    expected += (c.mask & DEBUG_VERBOSE) ? "verbose V\n" : "";
    EXPECT_EQ(Com1(*boot).substr(mark), expected);
    EXPECT_EQ(boot->com2().Text().substr(mark), expected);
  }
}

// The mask is settled at the first chance at TPL_CALLBACK or below: an entry started at
// TPL_NOTIFY leaves it 0 until the TPL drops.
TEST(DebugMask, SettledOnlyAtCallbackOrBelow) {
  for (const EFI_TPL tpl : {EFI_TPL{TPL_CALLBACK}, EFI_TPL{TPL_NOTIFY}}) {
    SCOPED_TRACE(tpl);
    sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) +
                           "[debug]\nmask_hob = false\n[cmos]\nbytes = { 0x7A = 0x40 }\n"));
    boot.firmware().RaiseTpl(tpl);
    boot.Start();
    EXPECT_EQ(CurrentMask(boot), tpl == TPL_CALLBACK ? 0x40u : 0u);
    boot.firmware().RestoreTpl(TPL_APPLICATION);
    Print(boot, DEBUG_INFO, "later\n");
    EXPECT_EQ(CurrentMask(boot), 0x40u);
  }
}

// Records exactly as long as their header, a short one of another type, and a mask HOB
// too short to hold a mask are walked over; the mask HOB with 4 data bytes gives it.
TEST(DebugMask, HobWalkStepsOverRecordsOfExactlyTheirHeader) {
  sim::Boot boot(Profile(std::string(kAllDmaOptionsOn) +
                         "[debug]\nmask_hob = false\n[cmos]\nbytes = { 0x7A = 0x40 }\n"));
  boot.hobs().AddRaw(EFI_HOB_TYPE_UNUSED, {});                              // 8 bytes
  boot.hobs().AddRaw(EFI_HOB_TYPE_UNUSED, std::vector<std::uint8_t>(8, 0)); // 16 bytes
  boot.hobs().AddGuid(gEfiGenericVariableGuid, {});                         // 24 bytes
  std::vector<std::uint8_t> mask(28, 0);
  const EFI_HOB_GENERIC_HEADER header = {EFI_HOB_TYPE_GUID_EXTENSION, 28, 0};
  std::memcpy(mask.data(), &header, sizeof(header));
  std::memcpy(mask.data() + 8, &gEfiGenericVariableGuid, sizeof(EFI_GUID));
  const std::uint32_t level = 0x80400040;
  std::memcpy(mask.data() + 24, &level, sizeof(level));
  boot.hobs().AddBytes(mask);
  boot.firmware().SetConfigurationTable(gEfiHobListGuid, boot.hobs().Build());
  boot.Start();
  EXPECT_EQ(CurrentMask(boot), 0x80400040u);
  EXPECT_EQ(CmosIndexes(boot), std::vector<std::uint64_t>{});
  // The Kit's walk steps over them too, to the end of the list.
  auto next = Export<decltype(&GetNextGuidHob)>(boot, "GetNextGuidHob");
  auto list = Export<decltype(&GetHobList)>(boot, "GetHobList");
  constexpr EFI_GUID absent = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* found = reinterpret_cast<void*>(1);
  boot.OnProcessor([&] { found = next(&absent, list()); });
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(Com1(boot).find("shorter than its"), std::string::npos);
}

// Every level bit is built in; no bit, no message.
TEST(DebugMask, BuiltInLevels) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto enabled = Export<decltype(&DebugPrintLevelEnabled)>(*boot, "DebugPrintLevelEnabled");
  for (const UINTN level : {UINTN{0x1}, UINTN{0x40}, UINTN{0x80000000}}) {
    EXPECT_TRUE(enabled(level)) << level;
  }
  EXPECT_FALSE(enabled(0));
  // The assertion and print enables the macros test as constants, as the library answers them.
  EXPECT_TRUE(Export<decltype(&DebugAssertEnabled)>(*boot, "DebugAssertEnabled")());
  EXPECT_TRUE(Export<decltype(&DebugPrintEnabled)>(*boot, "DebugPrintEnabled")());
}

// Given a system table whose entry count has no table array behind it, the constructor
// walks nothing, and reports the status of the protocol installation (the mask protocol
// is on the image handle already).
TEST(DebugMask, ConstructorWithEntriesButNoTable) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto constructor = Export<decltype(&DebugLibMaskConstructor)>(*boot, "DebugLibMaskConstructor");
  EFI_SYSTEM_TABLE table = *boot->firmware().SystemTable();
  table.NumberOfTableEntries = 1;
  table.ConfigurationTable = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  EXPECT_TRUE(boot->OnProcessor([&] { status = constructor(boot->imageHandle(), &table); }));
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
}

TEST(DebugMask, ProtocolGetAndSet) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  EFI_DEBUG_MASK_PROTOCOL* protocol = MaskProtocol(*boot);
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->Revision, 0x10000);
  EFI_STATUS get = EFI_SUCCESS, set = EFI_NOT_STARTED;
  boot->OnProcessor([&] {
    get = protocol->GetDebugMask(protocol, nullptr);
    set = protocol->SetDebugMask(protocol, 0x100000040ULL);
  });
  EXPECT_EQ(get, EFI_INVALID_PARAMETER);
  EXPECT_EQ(set, EFI_SUCCESS);
  EXPECT_EQ(CurrentMask(*boot), 0x40u);
  const std::size_t mark = Com1(*boot).size();
  Print(*boot, DEBUG_ERROR, "dropped\n");
  Print(*boot, DEBUG_INFO, "kept\n");
  EXPECT_EQ(Com1(*boot).substr(mark), "kept\n");
}

// Messages are cut to 255 characters by the formatter.
TEST(DebugPrint, LongMessageIsCut) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  const std::string text(400, 'x');
  const std::size_t mark = Com1(*boot).size();
  Print(*boot, DEBUG_ERROR, "%a\n", text.c_str());
  EXPECT_EQ(Com1(*boot).substr(mark), std::string(255, 'x'));
}

// The redirect protocol has a mask of its own and gets messages the serial mask drops,
// with the length the formatter produced.
TEST(DebugPrint, RedirectSinkUsesItsOwnMask) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + std::string(kSilent) +
                      "redirect = { mask = 0x40 }\n");
  ASSERT_TRUE(boot->diagnostics().redirectPresent());
  const std::size_t mark = boot->diagnostics().redirectMessages().size();
  Print(*boot, DEBUG_INFO, "to redirect %a\n", "only");
  Print(*boot, DEBUG_ERROR, "nowhere\n");
  const auto& messages = boot->diagnostics().redirectMessages();
  EXPECT_EQ(std::vector<std::string>(messages.begin() + mark, messages.end()),
            (std::vector<std::string>{"to redirect only\n"}));
  EXPECT_EQ(Com1(*boot), ""); // the serial mask is 0 for the whole boot
  EXPECT_EQ(boot->diagnostics().redirectMaskBadArguments(), 0u); // its byte is always 0
}

class UsbSerial : public testing::Test {
protected:
  // Three Serial I/O devices: no device type, another type, and the USB serial type.
  void Boot(const std::string& debug) {
    boot_ = Started(std::string(kAllDmaOptionsOn) + "[debug]\n" + debug + R"(
[[serial_io]]
[[serial_io]]
device_type = "8E2B1B44-C3C9-4A4E-9A51-3C8E5F16D0A1"
[[serial_io]]
usb = true
)");
  }
  const sim::DiagnosticsPlatform::SerialIoDevice& Device(int index) {
    return *boot_->diagnostics().serialIo()[index];
  }
  void SetSwitch(bool on) {
    boot_->pcds().Define(sim::kUsbSerialSwitchSpace, sim::kUsbSerialSwitchToken,
                         sim::PcdDatabase::Type::Bool, on);
  }
  std::unique_ptr<sim::Boot> boot_;
};

TEST_F(UsbSerial, MessageGoesToTheUsbDeviceWithItsNul) {
  Boot("usb_serial = true\nconsole_out = \"at_start\"\n");
  const std::size_t held = boot_->firmware().Outstanding().size();
  const unsigned lookups = boot_->firmware().Calls("LocateHandleBuffer");
  const std::size_t mark = Com1(*boot_).size();
  const unsigned usbBefore = Device(2).writes;
  Print(*boot_, DEBUG_ERROR, "usb %a\n", "7");
  EXPECT_EQ(Device(2).received.substr(Device(2).received.size() - 7), std::string("usb 7\n\0", 7));
  EXPECT_EQ(Device(2).writes, usbBefore + 1);
  EXPECT_EQ(Device(0).writes + Device(1).writes, 0u);
  EXPECT_EQ(Com1(*boot_).substr(mark), "usb 7\n");
  // The handle list was released, and the device is looked up for every message.
  EXPECT_EQ(boot_->firmware().Outstanding().size(), held);
  Print(*boot_, DEBUG_INFO, "again\n");
  EXPECT_EQ(boot_->firmware().Calls("LocateHandleBuffer"), lookups + 2);
  EXPECT_EQ(boot_->firmware().Outstanding().size(), held);
  EXPECT_EQ(Device(2).writes, usbBefore + 2);
}

// Before the console exists the switch is not read; once read, its value is kept.
TEST_F(UsbSerial, SwitchIsReadOnceAfterTheConsoleAppears) {
  Boot("usb_serial = false\n");
  const unsigned lookups = boot_->firmware().Calls("LocateHandleBuffer");
  const std::size_t mark = Com1(*boot_).size();
  Print(*boot_, DEBUG_ERROR, "serial only\n");
  EXPECT_EQ(Com1(*boot_).substr(mark), "serial only\n");
  EXPECT_EQ(boot_->firmware().Calls("LocateHandleBuffer"), lookups);

  SetSwitch(true); // not read yet, so this value counts
  boot_->diagnostics().ConsoleOutAppears();
  Print(*boot_, DEBUG_ERROR, "first\n");
  EXPECT_EQ(Device(2).received, std::string("first\n\0", 7));

  SetSwitch(false); // read already: no effect
  Print(*boot_, DEBUG_ERROR, "second\n");
  EXPECT_EQ(Device(2).writes, 2u);
}

// The search asks each Serial I/O handle in turn and stops at the first USB serial one.
TEST(UsbSerialSearch, AsksHandlesUpToTheFirstMatch) {
  struct Case {
    const char* devices;
    unsigned asked;
  };
  const Case cases[] = {
      {"[[serial_io]]\nusb = true\n[[serial_io]]\n", 1},
      {"[[serial_io]]\n[[serial_io]]\nusb = true\n", 2},
      {"[[serial_io]]\n[[serial_io]]\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    auto boot = Started(std::string(kAllDmaOptionsOn) +
                        "[debug]\nusb_serial = true\nconsole_out = \"at_start\"\n" + c.devices);
    const unsigned before = boot->firmware().Calls("HandleProtocol");
    Print(*boot, DEBUG_ERROR, "x\n");
    EXPECT_EQ(boot->firmware().Calls("HandleProtocol"), before + c.asked);
  }
}

TEST_F(UsbSerial, SwitchOffOrNoUsbDevice) {
  Boot("usb_serial = false\nconsole_out = \"at_start\"\n");
  const unsigned lookups = boot_->firmware().Calls("LocateHandleBuffer");
  Print(*boot_, DEBUG_ERROR, "x\n");
  EXPECT_EQ(Device(2).writes, 0u);
  EXPECT_EQ(boot_->firmware().Calls("LocateHandleBuffer"), lookups);

  auto boot = Started(std::string(kAllDmaOptionsOn) +
                      "[debug]\nusb_serial = true\nconsole_out = \"at_start\"\n[[serial_io]]\n");
  const std::size_t held = boot->firmware().Outstanding().size();
  Print(*boot, DEBUG_ERROR, "x\n");
  EXPECT_EQ(boot->diagnostics().serialIo()[0]->writes, 0u);
  EXPECT_EQ(boot->firmware().Outstanding().size(), held);
}

// A console that appears after the entry: the entry's message reaches the serial ports
// only, the End-of-DXE messages reach the USB device too.
TEST(UsbSerialBoot, ConsoleAfterEntry) {
  sim::Boot boot(Profile("[debug]\nusb_serial = true\nconsole_out = \"after_entry\"\n"
                         "[[serial_io]]\nusb = true\n[tpm.tpm2]\n"));
  boot.Run();
  const std::string& usb = boot.diagnostics().serialIo()[0]->received;
  EXPECT_NE(Com1(boot).find("Register an End of DXE event"), std::string::npos);
  EXPECT_EQ(usb.find("Register an End of DXE event"), std::string::npos);
  EXPECT_NE(usb.find(std::string("ExtendPCR7CallBack START\n\0", 26)), std::string::npos);
  EXPECT_NE(usb.find(std::string("ExtendPCR7CallBack END\n\0", 24)), std::string::npos);
}

// One line on the serial ports, even with the mask at 0; the redirect protocol and the
// USB device get none of it; then the breakpoint, and the caller goes on.
TEST(DebugAssert, LineAndBreakpoint) {
  auto boot = Started(std::string(kAllDmaOptionsOn) + std::string(kSilent) +
                      "redirect = { mask = 0xFFFFFFFF }\nusb_serial = true\n"
                      "console_out = \"at_start\"\n[[serial_io]]\nusb = true\n");
  const unsigned before = boot->machine().Breakpoints();
  const std::size_t redirected = boot->diagnostics().redirectMessages().size();
  const std::size_t mark = Com1(*boot).size();
  auto report = Export<decltype(&DebugAssert)>(*boot, "DebugAssert");
  bool returned = boot->OnProcessor([&] { report("File", 12, "x != 0"); });
  EXPECT_TRUE(returned);
  EXPECT_EQ(Com1(*boot).substr(mark), "ASSERT [DmaRemapDxe] File(12): x != 0\n");
  EXPECT_EQ(boot->com2().Text(), Com1(*boot));
  EXPECT_EQ(boot->machine().Breakpoints(), before + 1);
  EXPECT_EQ(boot->diagnostics().redirectMessages().size(), redirected);
  EXPECT_EQ(boot->diagnostics().serialIo()[0]->writes, 0u);
}

TEST(DebugAssert, MissingFormat) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto print = Export<decltype(&DebugPrint)>(*boot, "DebugPrint");
  const std::size_t mark = Com1(*boot).size();
  boot->OnProcessor([&] { print(DEBUG_ERROR, nullptr); });
  // The report carries the line of the assertion in the library's source.
  std::ifstream source(std::string(DMAR_SOURCE_DIR) +
                       "/Library/QuorFtdiUsbSerialDebugLib/DebugLib.cpp");
  int line = 0;
  for (std::string text; std::getline(source, text);) {
    line++;
    if (text.find("ASSERT(Format != NULL);") != std::string::npos) {
      break;
    }
  }
  EXPECT_EQ(Com1(*boot).substr(mark), "ASSERT [DmaRemapDxe] Library/QuorFtdiUsbSerialDebugLib/"
                                      "DebugLib.cpp(" +
                                          std::to_string(line) + "): Format != ((void *) 0)\n");
}

// After a failed driver entry the destructor takes the mask protocol off the image handle.
TEST(DebugLibDestructor, RunsOnceAfterAFailedEntry) {
  auto good = Started(std::string(kAllDmaOptionsOn));
  EXPECT_NE(MaskProtocol(*good), nullptr);
  EXPECT_EQ(good->firmware().Calls("UninstallMultipleProtocolInterfaces"), 0u);

  auto boot = Started(WithFault(kAllDmaOptionsOn, AllocationSerial(kAllDmaOptionsOn, 4096, 0)));
  EXPECT_EQ(boot->entryStatus(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(MaskProtocol(*boot), nullptr);
  auto protocols = boot->firmware().ProtocolsOn(boot->imageHandle());
  EXPECT_TRUE(std::none_of(protocols.begin(), protocols.end(),
                           [](const EFI_GUID& guid) { return guid == gEfiDebugMaskProtocolGuid; }));
  EXPECT_EQ(boot->firmware().Calls("UninstallMultipleProtocolInterfaces"), 1u);
  // The destructor succeeded: no report of its status.
  EXPECT_EQ(Com1(*boot).find("DebugLib"), std::string::npos);
}

TEST(CpuDeadLoop, DelaysReportsAndHalts) {
  auto boot = Started(std::string(kAllDmaOptionsOn));
  auto deadLoop = Export<decltype(&CpuDeadLoop)>(*boot, "CpuDeadLoop");
  boot->machine().ClearTrace();
  EXPECT_FALSE(boot->OnProcessor([&] { deadLoop(); }));
  EXPECT_TRUE(boot->halted());

  std::uint64_t delayReads = 0;
  std::vector<sim::Access> writes;
  for (const sim::Access& access : boot->machine().Trace()) {
    if (access.kind == sim::Access::Kind::IoRead) {
      EXPECT_EQ(access.address, 0x84u);
      EXPECT_TRUE(writes.empty()) << "a delay read after the progress codes";
      delayReads += access.repeat;
    } else if (access.kind == sim::Access::Kind::IoWrite) {
      writes.push_back(access);
    }
  }
  EXPECT_EQ(delayReads, 200000u);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, 0xCB0u);
  EXPECT_EQ(writes[0].width, 1);
  EXPECT_EQ(writes[0].value, 0xD2u);
  EXPECT_EQ(writes[1].address, 0xE8u);
  EXPECT_EQ(writes[1].width, 4);
  EXPECT_EQ(writes[1].value, 0x4C6F6F70u);

  std::ostringstream report;
  dmarsim::PrintReport(*boot, report);
  EXPECT_NE(
      report.str().find(
          "MACHINE HALTED (dead loop, in a direct call): the processor entered its dead loop\n"),
      std::string::npos);
  EXPECT_EQ(boot->machine().GetHaltKind(), sim::HaltKind::DeadLoop);
}

// The dead loop straight after an assertion report halts for that assertion; one entered
// after anything else happened since the report is a plain dead loop.
TEST(CpuDeadLoop, HaltKindTellsAnAssertionFromAPlainDeadLoop) {
  struct Case {
    const char* name;
    bool assertFirst;
    bool accessBetween;
    sim::HaltKind kind;
  };
  const Case cases[] = {
      {"assertion, then the dead loop", true, false, sim::HaltKind::Assertion},
      {"assertion, a port write, the dead loop", true, true, sim::HaltKind::DeadLoop},
      {"the dead loop alone", false, false, sim::HaltKind::DeadLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto boot = Started(std::string(kAllDmaOptionsOn));
    auto debugAssert = Export<decltype(&DebugAssert)>(*boot, "DebugAssert");
    auto ioWrite8 = Export<decltype(&IoWrite8)>(*boot, "IoWrite8");
    auto deadLoop = Export<decltype(&CpuDeadLoop)>(*boot, "CpuDeadLoop");
    EXPECT_FALSE(boot->OnProcessor([&] {
      if (c.assertFirst) {
        debugAssert("File", 12, "x != 0");
      }
      if (c.accessBetween) {
        ioWrite8(0x80, 0x55);
      }
      deadLoop();
    }));
    EXPECT_EQ(boot->machine().GetHaltKind(), c.kind);
  }
}

// dmarsim writes what each port transmitted; the two logs carry the same text.
TEST(Report, SerialLogsAndCaptures) {
  const std::string profile = std::string(kAllDmaOptionsOn) +
                              "[debug]\nredirect = { mask = 0x40 }\nusb_serial = true\n"
                              "console_out = \"at_start\"\n[[serial_io]]\nusb = true\n";
  sim::Boot boot(Profile(profile));
  boot.Run();
  Print(boot, DEBUG_INFO, "hello %a\n", "board");
  auto dir = std::filesystem::temp_directory_path() / ("diag-report-" + std::to_string(::getpid()));
  std::ostringstream out;
  dmarsim::WriteOutputs(boot.Record(), dir, out);
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(dir / "serial.log"), Com1(boot));
  EXPECT_EQ(read(dir / "serial-com2.log"), Com1(boot));
  EXPECT_NE(Com1(boot).find("hello board\n"), std::string::npos);
  std::filesystem::remove_all(dir);

  std::ostringstream report;
  dmarsim::PrintReport(boot, report);
  const std::string text = report.str();
  EXPECT_NE(text.find("Serial output (COM1)\n"), std::string::npos);
  EXPECT_EQ(text.find("Serial output (COM2"), std::string::npos); // same as COM1
  // The overlay's info messages of the entry's reads come first; "hello board" is last.
  const auto& messages = boot.diagnostics().redirectMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "hello board\n");
  EXPECT_NE(text.find(sim::Sprintf("Debug redirect protocol (GetMask 0x00000040, %zu message(s))\n",
                                   messages.size())),
            std::string::npos);
  EXPECT_NE(text.find("hello board\n\nSerial I/O device 1 (USB serial): "), std::string::npos);
  // The USB device also gets the error-level messages, which the redirect's mask drops.
  const auto& usb = *boot.diagnostics().serialIo()[0];
  EXPECT_TRUE(usb.received.ends_with(std::string("hello board\n") + '\0'));
  EXPECT_NE(text.find(sim::Sprintf("Serial I/O device 1 (USB serial): %u write(s)\n", usb.writes)),
            std::string::npos);
  EXPECT_NE(text.find("hello board\n\\0"), std::string::npos);
}

} // namespace
} // namespace test
