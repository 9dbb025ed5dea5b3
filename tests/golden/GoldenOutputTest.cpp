// Every bundled profile against its checked-in outputs: the files `dmarsim run` writes
// (DMAR.dat, eventlog.bin, the serial logs) and the raw bytes GetOptionData returns for
// each setup structure after the entry and the profile's option reads. A speed change must leave
// all of them as they are.
//
// A change that means to alter an output regenerates the expected files with
//   make golden            (or: DMAR_GOLDEN_UPDATE=1 build/test_golden)
// and the diff of tests/golden/ shows what moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "Library/SetupLib.h"
#include "sim/Boot.h"
#include "sim/profile/SetupNames.h"
#include "tools/dmarsim/Commands.h"

namespace {

namespace fs = std::filesystem;

// Both paths start at DMAR_SOURCE_DIR, so the tests read, and when updating rewrite, the files of
// the source tree itself.
const fs::path kProfiles = fs::path(DMAR_SOURCE_DIR) / "profiles";
const fs::path kGolden = fs::path(DMAR_SOURCE_DIR) / "tests" / "golden";

// Only the first character counts: unset, empty, "0" and "01" all mean compare, while "1", "yes"
// and even "no" mean rewrite.
bool Updating() {
  const char* update = std::getenv("DMAR_GOLDEN_UPDATE");
  return update != nullptr && *update != '\0' && *update != '0';
}

// A file that cannot be opened reads as zero bytes, because the stream iterator is then at its end
// from the start.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The parent directories are made here because Check has just removed the whole directory when it
// is updating.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The output files of one profile, as name -> bytes.
using Outputs = std::map<std::string, std::vector<std::uint8_t>>;

// A missing directory gives an empty map, which Check reports as having no expected files.
// Subdirectories are skipped.
Outputs ReadDirectory(const fs::path& dir) {
  Outputs outputs;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) {
        outputs[entry.path().filename().string()] = ReadBytes(entry.path());
      }
    }
  }
  return outputs;
}

// The process id and the profile's stem in the name keep test processes that run at the same time
// out of each other's output.
Outputs RunOutputs(const fs::path& profile) {
  const fs::path out = fs::temp_directory_path() /
                       ("dmar-golden-" + std::to_string(getpid()) + "-" + profile.stem().string());
  // A process id can come round again, and files left by an aborted run would be reported as new.
  fs::remove_all(out);
  std::ostringstream report;
  // The report text is dropped. A run that writes nothing shows up as every expected file missing.
  dmarsim::RunCommand(profile.string(), out.string(), report);
  Outputs outputs = ReadDirectory(out);
  fs::remove_all(out);
  return outputs;
}

Outputs OptionOutputs(const fs::path& profile) {
  Outputs outputs;
  sim::Boot boot(sim::LoadProfile(profile.string()));
  boot.Start();
  boot.ReadOptions(); // as `dmarsim options` reads: after the profile's consumers
  // After a halt nothing is read, so a comparison reports each expected structure as missing.
  if (boot.halted()) {
    return outputs;
  }
  // The function is looked up in the booted image; the header supplies only its type.
  auto getOption = boot.image().Symbol<decltype(&GetOptionData)>("GetOptionData");
  for (const auto& info : sim::kSetupStructures) {
    // Zeroed first, so bytes the call leaves alone compare the same in every run.
    std::vector<std::uint8_t> bytes(info.size, 0);
    EFI_STATUS status = EFI_NOT_STARTED;
    boot.OnProcessor([&] { status = getOption(info.guid, 0, bytes.data(), info.size); });
    // A failed read leaves no entry, so a structure that stops being readable is reported as
    // missing and one that starts being readable as new.
    if (status == EFI_SUCCESS) {
      outputs[std::string(info.name) + ".bin"] = std::move(bytes);
    }
  }
  return outputs;
}

// Compares (or, when updating, rewrites) one directory of expected files.
void Check(const fs::path& expectedDir, const Outputs& actual) {
  if (Updating()) {
    // Clearing the directory first also drops files the profile no longer produces.
    fs::remove_all(expectedDir);
    for (const auto& [name, bytes] : actual) {
      WriteBytes(expectedDir / name, bytes);
    }
    return;
  }
  const Outputs expected = ReadDirectory(expectedDir);
  // A failure here returns from Check only; the calling loop goes on with the next profile.
  ASSERT_FALSE(expected.empty()) << "no expected files in " << expectedDir
                                 << "; run `make golden` to create them";
  // The union of both sides, so a file present on just one of them is still visited, once and in
  // name order.
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) {
    names.insert(name);
  }
  for (const auto& [name, bytes] : actual) {
    names.insert(name);
  }
  for (const auto& name : names) {
    auto want = expected.find(name);
    auto got = actual.find(name);
    if (want == expected.end() || got == actual.end()) {
      ADD_FAILURE() << expectedDir / name << (want == expected.end() ? " is new" : " is missing");
      continue;
    }
    const auto& a = want->second;
    const auto& b = got->second;
    if (a != b) {
      // With both ends given, the search stops at the shorter range: 1 2 3 against 1 2 differs at
      // byte 2, with the sizes 3 and 2 telling the rest.
      auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
      ADD_FAILURE() << expectedDir / name << " differs at byte " << (diff.first - a.begin())
                    << " (expected " << a.size() << " bytes, got " << b.size() << ")";
    }
  }
}

std::vector<fs::path> BundledProfiles() {
  std::vector<fs::path> profiles;
  for (const auto& entry : fs::directory_iterator(kProfiles)) {
    if (entry.path().extension() == ".toml") {
      profiles.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the failure output comparable between
  // runs.
  std::sort(profiles.begin(), profiles.end());
  return profiles;
}

TEST(GoldenOutputs, EveryBundledProfileWritesItsExpectedFiles) {
  for (const auto& profile : BundledProfiles()) {
    SCOPED_TRACE(profile.filename().string());
    // "run" and "options" must stay separate directories, since an update clears the whole one it
    // is given.
    Check(kGolden / profile.stem() / "run", RunOutputs(profile));
  }
}

TEST(GoldenOutputs, EveryBundledProfileReadsItsExpectedOptionBytes) {
  for (const auto& profile : BundledProfiles()) {
    SCOPED_TRACE(profile.filename().string());
    Check(kGolden / profile.stem() / "options", OptionOutputs(profile));
  }
}

TEST(GoldenOutputs, NoExpectedFilesOfARemovedProfile) {
  if (Updating()) {
    for (const auto& entry : fs::directory_iterator(kGolden)) {
      if (entry.is_directory() &&
          !fs::exists(kProfiles / (entry.path().filename().string() + ".toml"))) {
        fs::remove_all(entry.path());
      }
    }
    return;
  }
  for (const auto& entry : fs::directory_iterator(kGolden)) {
    // The directory check passes over plain files such as this source. A directory "x" needs
    // profiles/x.toml.
    if (entry.is_directory()) {
      EXPECT_TRUE(fs::exists(kProfiles / (entry.path().filename().string() + ".toml")))
          << entry.path() << " has no profile; run `make golden`";
    }
  }
}

} // namespace
