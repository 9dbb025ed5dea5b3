// A driver that faults, traps or never returns ends the boot like a halt of its own kind,
// in the phase it was in, and the simulator survives it: in process, and as dmarsim run
// (exit 3 with the reason, never a signal's exit).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestSupport.h"
#include <nlohmann/json.hpp>

#include "tools/dmarsim/JsonReport.h"
#include "tools/dmarsim/Report.h"

namespace test {
namespace {

namespace fs = std::filesystem;

// One row is one boot: the first test checks it in process, the second through the dmarsim
// command. Kind and phase are compared in the first only; the command's test looks for the reason
// parts and the exit status.
struct FaultCase {
  const char* name;
  std::uint32_t type; // the insertion that selects the fault image's misbehaviour
  sim::HaltKind kind;
  const char* kindName; // as the report shows it
  const char* phase;
  // Each part is searched for on its own, in no checked order, so a row leaves out what changes
  // between runs, such as a pool buffer's address or its allocation number.
  std::vector<std::string> reason; // parts of the halt reason
  // It is pasted between the [boot] table and [[remap]], so it has to open with a table header of
  // its own and end with a newline.
  const char* profile = "";        // more of the profile, when the fault needs it
};

// The rows cover types 0xFA01 to 0xFA10. Numbers in the reasons follow from the fault image: a
// table at 0x10 is first read at 0x14 because an ACPI table's length is at offset 4. The copy of
// 16 bytes to offset 8 of a 16-byte buffer covers offsets 8 to 23, so the first bad byte is offset
// 16, 0x0 bytes past the end. 2^40 is 1099511627776, or 0x10000000000.
const FaultCase kCases[] = {
    {"fetch returns 0x10",
     0xFA01,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "the table fetch",
     {"the table GetDmarTable returned at 0x0000000000000010: invalid read of "
      "0x0000000000000014; 0x14 is in no allocation, no image and no caller's object"}},
    {"record names no code",
     0xFA02,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "the table fetch",
     {"the DMA_REMAP_PROTOCOL record's GetDmarTable is 0x0000000000000010, not code of a "
      "loaded image; 0x10 is in no allocation"}},
    {"record at 0x10",
     0xFA03,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "the table fetch",
     {"the DMA_REMAP_PROTOCOL record for GetDmarTable: invalid read of 0x0000000000000010"}},
    {"illegal instruction",
     0xFA04,
     sim::HaltKind::Trap,
     "trap",
     "an insertion",
     {"illegal instruction by code at FaultImage.so+0x"}},
    {"division by zero",
     0xFA05,
     sim::HaltKind::Trap,
     "trap",
     "an insertion",
     {"arithmetic fault (a division by zero or an overflowing division) by code at "
      "FaultImage.so+0x"}},
    {"endless loop",
     0xFA06,
     sim::HaltKind::Watchdog,
     "watchdog",
     "an insertion",
     {"the driver did not return within 100 ms of CPU time; it was running code at "
      "FaultImage.so+0x"}},
    {"endless port loop",
     0xFA07,
     sim::HaltKind::Watchdog,
     "watchdog",
     "an insertion",
     {"the driver did not return within 100 ms of CPU time; it was running code at "
      "FaultImage.so+0x"}},
    {"write at End of DXE",
     0xFA08,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "the End-of-DXE callback",
     {"invalid write of 0x0000000000000010 by code at FaultImage.so+0x"}},
    {"call to 0x10",
     0xFA09,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     // by code at 0x10 itself, or (with the sanitizers' check of the callee) at the call
     {"invalid read of 0x0000000000000010 by code at "}},
    {"LocateProtocol's out-pointer at 0x10",
     0xFA0A,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     {"LocateProtocol's Interface: invalid write of 0x0000000000000010; 0x10 is in no "
      "allocation, no image and no caller's object"}},
    {"TPM 2.0 event record at 0x10",
     0xFA0B,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     {"EFI_TCG2_PROTOCOL.HashLogExtendEvent's Event: invalid read of 0x0000000000000010; 0x10 "
      "is in no allocation"},
     "[tpm.tpm2]\npresent = true\n"},
    {"attribute read into 0x10",
     0xFA0C,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     {"GetAttribute(\"FaultValue\")'s Buffer: invalid write of 0x0000000000000010; 0x10 is in "
      "no allocation"},
     "[attributes.values]\nFaultValue = [1, 2, 3, 4]\n"},
    {"its own write 8 bytes past a 16-byte pool buffer",
     0xFA0D,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     {"invalid write of 0x", "by code at FaultImage.so+0x",
      ", 0x0 byte(s) past the end of allocation pool #", "(16 bytes at 0x"}},
    {"SetMem of 2^40 bytes from a 16-byte pool buffer",
     0xFA0E,
     sim::HaltKind::MemoryFault,
     "memory fault",
     "an insertion",
     {"SetMem(0x", ", 1099511627776, 0x00): the write of 0x10000000000 bytes at 0x",
      " runs past pool allocation #", " (16 bytes)"}},
    {"a loop of service calls",
     0xFA0F,
     sim::HaltKind::Watchdog,
     "watchdog",
     "an insertion",
     {"the driver did not return within 100 ms of CPU time; it was running code at "
      "FaultImage.so+0x"}},
    {"End of DXE signalled again from its callback",
     0xFA10,
     sim::HaltKind::Watchdog,
     "watchdog",
     "the End-of-DXE callback",
     {"the driver did not return within 100 ms of CPU time"}},
};

// The insertion is what triggers or arms the fault, so one [[remap]] entry with the row's type is
// enough. %u writes it in decimal: 0xFA01 becomes type = 64001.
std::string FaultProfile(const FaultCase& c) {
  // The 100 ms here is the figure the watchdog rows expect in their reasons, so the two must
  // change together.
  return sim::Sprintf("[boot]\nwatchdog_ms = 100\n%s[[remap]]\ntype = %u\n", c.profile, c.type);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The phase is where the fault strikes, not where it was armed: 0xFA01 is set by an insertion but
// halts in the table fetch.
TEST(FaultImage, EachFaultHaltsWithItsKindAndPhase) {
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Insertions change the fault image's globals, for example the flag that makes GetDmarTable
    // return 0x10, so each row builds its own Boot and Image.
    sim::Boot boot(Profile(FaultProfile(c)), {.image = std::make_shared<sim::Image>(FAULT_IMAGE)});
    boot.Run();
    // Without a halt the checks below mean nothing, so this one ends the whole test, later rows
    // included. The EXPECT checks let the loop go on.
    ASSERT_TRUE(boot.halted());
    EXPECT_EQ(boot.machine().GetHaltKind(), c.kind);
    EXPECT_EQ(boot.haltPhase(), c.phase);
    for (const std::string& part : c.reason) {
      EXPECT_TRUE(Contains(boot.machine().HaltReason(), part)) << boot.machine().HaltReason();
    }
    // Both reports are built from the halted boot, which shows that reporting still works after
    // the fault.
    std::ostringstream report;
    dmarsim::PrintReport(boot, report);
    EXPECT_TRUE(
        Contains(report.str(), sim::Sprintf("MACHINE HALTED (%s, in %s): ", c.kindName, c.phase)))
        << report.str();
    std::ostringstream json;
    dmarsim::WriteJsonReport(dmarsim::BuildReport(boot, {}), json);
    // parse throws on malformed JSON, so this also checks that the report is well formed when the
    // reason holds quotes, as in GetAttribute("FaultValue").
    const nlohmann::json document = nlohmann::json::parse(json.str());
    EXPECT_EQ(document["haltKind"], c.kindName);
    EXPECT_EQ(document["haltPhase"], c.phase);
  }
}

// The same boots through the command: it reports and exits 3 instead of dying of the signal.
TEST(FaultImage, DmarsimRunSurvivesAndExitsThree) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("fault-image-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path profile = dir / "profile.toml";
    // The temporary stream truncates the last row's profile and closes at the end of this
    // statement, so the text is on disk before the command reads it.
    std::ofstream(profile) << FaultProfile(c);
    // The shell splits this string and the paths are not quoted, so they must hold no spaces.
    // timeout kills a run that hangs for 60 seconds, which then cannot end with status 3, and 2>&1
    // brings error output into the text searched below.
    const std::string command = std::string("DMARSIM_IMAGE=") + FAULT_IMAGE +
                                " timeout -s KILL 60 " + DMARSIM_BINARY + " run --profile " +
                                profile.string() + " --out " + (dir / "out").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reading to the end before pclose keeps the command from blocking on a full pipe. A line
    // longer than the buffer arrives in pieces, which the append joins again.
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
      output += buffer;
    }
    const int status = pclose(pipe);
    // This alone does not rule out a signal: a shell can turn a child's death into an ordinary
    // exit of 128 plus the signal number, such as 139 for SIGSEGV. The comparison with 3 catches
    // that.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 3) << output;
    for (const std::string& part : c.reason) {
      EXPECT_TRUE(Contains(output, part)) << output;
    }
  }
  // A failed ASSERT above returns before this, leaving the directory with the profile of the row
  // that failed.
  fs::remove_all(dir);
}

} // namespace
} // namespace test
