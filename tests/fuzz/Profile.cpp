// The profile parser on any text: it returns a profile or throws ProfileError naming the
// file, never anything else; a profile it returns parses the same way twice, and boots
// (a fault of the driver ends that boot like a halt, which is an outcome, not a finding;
// a call the watchdog stopped is one).
#include "FuzzSupport.h"
#include "sim/profile/Profile.h"
#include "sim/profile/ProfileTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    sim::Profile profile = sim::ParseProfile(text, "fuzz.toml");
    sim::Profile again = sim::ParseProfile(text, "fuzz.toml");
    FUZZ_CHECK(profile.remaps.size() == again.remaps.size() &&
                   profile.setup.size() == again.setup.size() && profile.name == again.name,
               "two parses of one text differ");
    // Every boot gets the default budget: a profile's own small one is no driver fault.
    profile.watchdogMilliseconds = sim::Profile{}.watchdogMilliseconds;
    sim::Boot boot(profile, fuzz::SharedImage());
    const fuzz::WatchdogIsAFinding watchdog(boot);
    boot.Run();
  } catch (const sim::ProfileError& error) {
    FUZZ_CHECK(std::string(error.what()).find("fuzz.toml") != std::string::npos,
               std::string("the error does not name the file: ") + error.what());
  } catch (const std::exception& error) {
    FUZZ_CHECK(false, std::string("not a profile error: ") + error.what());
  }
  return 0;
}
