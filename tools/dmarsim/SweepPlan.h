// What `dmarsim sweep` boots: a base profile and its axes, each axis one or more profile
// keys (by their dotted paths) that move together through a list of values. The
// combinations are the cartesian product, numbered from 1 with the last axis moving
// fastest; combination k is the base profile with each axis's value of k set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "sim/profile/Profile.h"

namespace dmarsim {

// An axis as a report shows it: its name, the keys it moves and a label for each value.
struct SweepAxis {
  std::string name;              // shown in the tables
  std::vector<std::string> keys; // dotted paths: attributes.values.BootMode, pcd.2, ...
  std::vector<std::string> labels;
};

// What a sweep is over, without the profile itself (all a report needs, and all a sweep's
// JSON output carries for --merge).
struct SweepShape {
  std::string file;        // the sweep file, or the base profile's when the axes came with --vary
  std::string profileName; // the base profile's name
  std::vector<SweepAxis> axes;

  std::uint64_t Count() const; // the product of the axes' sizes (UINT64_MAX past it)
  // The value index of each axis in combination number (1 to Count()).
  std::vector<std::size_t> Indices(std::uint64_t number) const;
};

struct SweepPlan {
  SweepShape shape;
  toml::table base; // the base profile's document, the extends chain merged in
  // By axis, then value: one TOML value per key, or none for the keys left out.
  std::vector<std::vector<toml::array>> values;

  std::uint64_t Count() const { return shape.Count(); }
  // The profile of a combination; throws sim::ProfileError when the parser refuses it.
  sim::Profile Profile(const std::vector<std::size_t>& indices) const;
};

// The profiles of a sweep's combinations, one after another, from one copy of its base
// document: each sets the axes' keys, is parsed, and puts the keys back as they were.
class SweepProfiles {
public:
  explicit SweepProfiles(const SweepPlan& plan);
  sim::Profile Profile(const std::vector<std::size_t>& indices);

private:
  const SweepPlan& plan_;
  toml::table document_;
};

// The default bound on the number of combinations a sweep may have.
inline constexpr std::uint64_t kDefaultMaxCombinations = 1000000;

// A sweep file: a profile with a [sweep] table of axes (the rest of the file, with its
// extends, is the base profile). Throws sim::ProfileError naming the file and line.
SweepPlan ReadSweepFile(const std::string& path);
// A sweep of a profile (its path, or empty for the built-in one) with no axes yet.
SweepPlan SweepOfProfile(const std::string& path);
// Adds an axis given as KEY=V1,V2,... (KEY: several keys joined by '+'; a value: one TOML
// value per key joined by '+', a bare word standing for a string, '-' for the keys left
// out). Throws UsageError.
void AddVaryAxis(SweepPlan& plan, const std::string& text);
// Checks every axis: keys a sweep may move (not faults.*, name, description or extends)
// and that each value alone gives a profile the parser takes; and that the product stays
// within max. Throws UsageError or sim::ProfileError naming the axis.
void CheckSweep(const SweepPlan& plan, std::uint64_t max);

} // namespace dmarsim
