// Shared by the fuzz targets: one loaded driver image for the whole process (each boot
// resets it to its load-time globals), quiet profiles, and a check that ends the run with
// a message when an invariant breaks.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/Boot.h"
#include "sim/profile/Profile.h"

namespace fuzz {

inline std::shared_ptr<sim::Image> SharedImage() {
  static std::shared_ptr<sim::Image> image = std::make_shared<sim::Image>();
  return image;
}

inline const sim::Profile& CachedProfile(const char* toml) {
  static std::map<std::string, sim::Profile> profiles;
  auto found = profiles.find(toml);
  if (found == profiles.end()) {
    found = profiles.emplace(toml, sim::ParseProfile(toml, "fuzz.toml")).first;
  }
  return found->second;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "%s(%d): invariant broken: %s\n  %s\n", file, line, condition,
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                              \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));                                      \
    }                                                                                              \
  } while (0)
