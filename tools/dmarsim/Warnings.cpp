#include "tools/dmarsim/Warnings.h"

#include <algorithm>
#include <map>

#include "sim/Spelling.h"
#include "sim/Text.h"
#include "tools/dmarsim/Headline.h"

namespace dmarsim {

namespace {

// The attributes the profile names, each with the tables that name it, in name order.
std::map<std::string, std::vector<std::string>> ProfileAttributes(const sim::Profile& profile) {
  std::map<std::string, std::vector<std::string>> names;
  const auto add = [&](const auto& table, const char* where) {
    for (const auto& [name, value] : table) {
      names[sim::FromUtf16(name.c_str())].emplace_back(where);
    }
  };
  const sim::AttributeServicesProfile& services = profile.attributes;
  add(services.values, "[attributes.values]");
  add(services.errors, "[attributes.errors]");
  add(services.reportedSizes, "[attributes.reported_size]");
  add(services.defaultValues, "[attribute_defaults.values]");
  add(services.wylValues, "[pm.wyl]");
  return names;
}

// An attribute no step reads that is a slip away from one a step does read.
void UnreadAttributes(const sim::Profile& profile, const std::vector<std::string>& read,
                      std::vector<Warning>& warnings) {
  for (const auto& [name, tables] : ProfileAttributes(profile)) {
    if (std::binary_search(read.begin(), read.end(), name)) {
      continue;
    }
    if (const auto nearest = sim::NearestName(name, read)) {
      warnings.push_back({"attribute-unread", "attribute \"" + name + "\" (" + sim::Listed(tables) +
                                                  ") is read by no overlay step; did you mean \"" +
                                                  *nearest + "\"?"});
    }
  }
}

// DMA options left at the setup HOB's zeros because the steps that write them on the
// built-in profile failed their reads here.
void DefaultedOptions(const OptionsSection& section, std::vector<Warning>& warnings) {
  std::vector<std::string> names;
  std::vector<const StepOutcome*> steps;
  for (const DmaOptionRecord& option : section.options) {
    if (option.fromProfile || !option.blockedWriter) {
      continue;
    }
    names.emplace_back(option.name);
    if (std::none_of(steps.begin(), steps.end(), [&](const StepOutcome* step) {
          return step->number == option.blockedWriter->number;
        })) {
      steps.push_back(&*option.blockedWriter);
    }
  }
  if (names.empty()) {
    return;
  }
  std::sort(steps.begin(), steps.end(),
            [](const StepOutcome* a, const StepOutcome* b) { return a->number < b->number; });
  std::string why;
  for (const StepOutcome* step : steps) {
    why +=
        sim::Sprintf("%sstep %u %s ", why.empty() ? "" : "; ", step->number, step->name.c_str()) +
        FailureText(*step);
  }
  warnings.push_back(
      {"dma-options-default", sim::Listed(names) + (names.size() == 1 ? " is" : " are") +
                                  " left at the setup HOB's default 0: the steps that write " +
                                  (names.size() == 1 ? "it" : "them") +
                                  " on the built-in profile could not read what they need (" + why +
                                  "); give those attributes, or start from extends = \"default\""});
}

} // namespace

std::vector<Warning> FindWarnings(const sim::Profile& profile, const Report& report,
                                  const std::vector<std::string>* attributesRead) {
  std::vector<Warning> warnings;
  // A misspelt attribute first: it is often why the options below were left alone.
  if (attributesRead != nullptr) {
    UnreadAttributes(profile, *attributesRead, warnings);
  }
  DefaultedOptions(report.options, warnings);
  return warnings;
}

} // namespace dmarsim
