// The debug library: the error-level mask and its sources, the three sinks, assertion
// reports, the debug mask protocol, the destructor and the dead loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "DiagnosticsSupport.h"
#include "Library/DebugLib.h"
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
  boot.OnProcessor([&] { protocol->GetDebugMask(protocol, &mask); });
  return mask;
}

// The mask comes from the HOB whatever CMOS holds, else from CMOS 0x7A..0x7D; with both
// 0 the serial ports stay silent.
TEST(DebugMask, SourcesAndTheSerialSink) {
  const std::string kCmos =
      "[cmos]\nbytes = { 0x7A = 0x40, 0x7B = 0x00, 0x7C = 0x00, 0x7D = 0x80 }\n";
  struct Case {
    std::string profile;
    UINTN mask;
  };
  const Case cases[] = {
      {"[debug]\nmask_hob = 0x80000040\n[cmos]\nbytes = { 0x7A = 0xFF, 0x7B = 0xFF, 0x7C = 0xFF, "
       "0x7D = 0xFF }\n",
       0x80000040},
      {"[debug]\nmask_hob = 0x7FFFFFFF00400000\n", 0x00400000}, // low 32 bits only
      {"[debug]\nmask_hob = false\n" + kCmos, 0x80000040},
      {std::string(kSilent), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto boot = Started(std::string(kAllDmaOptionsOn) + c.profile);
    EXPECT_EQ(CurrentMask(*boot), c.mask);
    const std::size_t mark = Com1(*boot).size();
    Print(*boot, DEBUG_ERROR, "error %a\n", "E");
    Print(*boot, DEBUG_INFO, "info %a\n", "I");
    Print(*boot, DEBUG_VERBOSE, "verbose %a\n", "V");
    std::string expected;
    expected += (c.mask & DEBUG_ERROR) ? "error E\n" : "";
    expected += (c.mask & DEBUG_INFO) ? "info I\n" : "";
    expected += (c.mask & DEBUG_VERBOSE) ? "verbose V\n" : "";
    EXPECT_EQ(Com1(*boot).substr(mark), expected);
    EXPECT_EQ(boot->com2().Text().substr(mark), expected);
  }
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
  dmarsim::WriteOutputs(boot, dir, out);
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
