// The profile parser on any text: it returns a profile or throws ProfileError naming the
// file, never anything else; a profile it returns parses the same way twice, and boots
// (a fault of the driver ends that boot like a halt, which is an outcome, not a finding;
// a call the watchdog stopped is one). Its mutations keep a profile well-formed TOML
// (TomlMutator.h), so that most inputs parse and boot.
#include "FuzzSupport.h"
#include "TomlMutator.h"
#include "sim/platform/AttributeServices.h"
#include "sim/profile/Profile.h"
#include "sim/profile/ProfileTable.h"

namespace {

bool IsProfile(std::string_view text) {
  try {
    sim::ParseProfile(text, "fuzz.toml");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Whether a pass of the overlay got to its rules: only they ask for attribute defaults.
bool ReachedOverlayRules(sim::Boot& boot) {
  for (const auto& call : boot.attributes().Log()) {
    if (call.service == sim::AttributeService::GetDefault) {
      return true;
    }
  }
  return false;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  return fuzz::toml_mutator::Mutate(data, size, maxSize, seed, IsProfile);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t maxOutSize,
                                                 unsigned seed) {
  return fuzz::toml_mutator::CrossOver(data1, size1, data2, size2, out, maxOutSize, seed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Reach::Count("inputs");
  try {
    sim::Profile profile = sim::ParseProfile(text, "fuzz.toml");
    fuzz::Reach::Count("parsed");
    FUZZ_CHECK(sim::ParseProfile(text, "fuzz.toml") == profile, "two parses of one text differ");
    // Every boot gets the default budget: a profile's own small one is no driver fault.
    profile.watchdogMilliseconds = sim::Profile{}.watchdogMilliseconds;
    sim::Boot boot(profile, {.image = fuzz::SharedImage()});
    const fuzz::WatchdogIsAFinding watchdog(boot);
    boot.Run();
    if (boot.protocol() != nullptr) {
      fuzz::Reach::Count("booted");
    }
    if (!boot.inserts().empty()) {
      fuzz::Reach::Count("InsertDmaRemap");
    }
    if (ReachedOverlayRules(boot)) {
      fuzz::Reach::Count("overlay rules");
    }
  } catch (const sim::ProfileError& error) {
    FUZZ_CHECK(std::string(error.what()).find("fuzz.toml") != std::string::npos,
               std::string("the error does not name the file: ") + error.what());
  } catch (const std::exception& error) {
    FUZZ_CHECK(false, std::string("not a profile error: ") + error.what());
  }
  return 0;
}
