// The diagnostics keys of a profile: defaults, and errors that name the key.
#include <gtest/gtest.h>

#include "DiagnosticsSupport.h"

namespace test {
namespace {

TEST(DiagnosticsProfile, Defaults) {
  // An empty profile text leaves each key unset, so the checks below see the defaults.
  const sim::DiagnosticsProfile diagnostics = Profile("").diagnostics;
  EXPECT_EQ(diagnostics.maskHob, 0x80000040u);
  EXPECT_FALSE(diagnostics.redirect.present);
  EXPECT_EQ(diagnostics.consoleOut, sim::ConsoleOut::None);
  EXPECT_FALSE(diagnostics.usbSerialSwitch);
  EXPECT_TRUE(diagnostics.serialIo.empty());
  EXPECT_EQ(diagnostics.com1.busyReads, 0u);
}

TEST(DiagnosticsProfile, ErrorsNameTheKey) {
  struct Case {
    const char* toml;
    const char* key;
  };
  // Each entry pairs a profile that must be refused with text the error has to contain. The shared
  // kSilent profile sets mask_hob to false, so in the first entry it is the value true that is
  // refused, not the key. The last entry sets usb together with device_type and expects usb to be
  // named.
  const Case cases[] = {
      {"[debug]\nmask_hob = true\n", "mask_hob"},
      {"[debug]\nconsole_out = \"later\"\n", "console_out"},
      {"[serial.com1]\nbaud = 9600\n", "baud"},
      {"[serial.com1]\nfifo_bits = 0x21\n", "fifo_bits"},
      {"[serial.com2]\nbusy_reads = 100000000\n", "busy_reads"},
      {"[cmos]\nbytes = { 0x80 = 1 }\n", "0x80"},
      {"[[serial_io]]\nusb = true\ndevice_type = \"8E2B1B44-C3C9-4A4E-9A51-3C8E5F16D0A1\"\n",
       "usb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    try {
      // Returning normally is the failure here: ADD_FAILURE records it without ending the test, so
      // the remaining entries still run.
      Profile(c.toml);
      ADD_FAILURE() << "accepted";
    } catch (const sim::ProfileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
  }
}

} // namespace
} // namespace test
