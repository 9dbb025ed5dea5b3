#include "tools/dmarsim/Headline.h"

#include <algorithm>

#include "Library/SetupLib/SetupOptions.h"
#include "sim/Text.h"
#include "tools/dmarsim/TraceText.h"

namespace dmarsim {

namespace {

// DMA remapping is the first option, DMA protection the next two; the entry measures when
// any of the three is 0 (a failed read counting as 0).
constexpr const SETUP_OPTION* kRemapping[] = {&IIO_DMA_REMAP_ENABLED};
constexpr const SETUP_OPTION* kProtection[] = {&IIO_DMA_PROTECTION_ENABLED,
                                               &IIO_DMA_PROTECTION_POLICY};

constexpr const char* kMeasured = "\"DMA Protection Disabled\"";

template <std::size_t N>
HeadlineSetting Setting(const OptionsSection& section, const SETUP_OPTION* const (&options)[N]) {
  HeadlineSetting setting;
  setting.on = true;
  for (const SETUP_OPTION* option : options) {
    for (const DmaOptionRecord& record : section.options) {
      if (record.offset == option->Offset) {
        setting.options.push_back(record);
        setting.on = setting.on && record.value.value_or(0) != 0;
      }
    }
  }
  return setting;
}

const sim::TpmOutcome* Outcome(const sim::BootRecord& boot, TpmFamily tpm) {
  const auto& outcome = tpm == TpmFamily::Tpm2 ? boot.tpm2 : boot.tpm12;
  return outcome ? &*outcome : nullptr;
}

// The options of both settings, by name.
std::vector<std::string> OptionNames(const Headline& headline) {
  std::vector<std::string> names;
  for (const HeadlineSetting* setting : {&headline.remapping, &headline.protection}) {
    for (const DmaOptionRecord& option : setting->options) {
      names.emplace_back(option.name);
    }
  }
  return names;
}

// The TPM interfaces the platform offers, in the order the driver tries them.
constexpr TpmFamily kTried[] = {TpmFamily::Tpm2, TpmFamily::Tpm12};

void EndOfDxe(const sim::BootRecord& boot, Headline& headline) {
  if (!boot.endOfDxe) {
    headline.endOfDxe = boot.halt ? EndOfDxeOutcome::NotReached : EndOfDxeOutcome::NotSignalled;
    if (boot.halt) {
      headline.haltedIn = boot.halt->phase;
    }
    return;
  }
  if (boot.halt) { // End of DXE is the boot's last phase: the halt was in its callback
    headline.endOfDxe = EndOfDxeOutcome::HaltedInCallback;
    headline.haltedIn = boot.halt->phase;
    return;
  }
  if (boot.endOfDxeNotifications.open == 0) {
    headline.endOfDxe = EndOfDxeOutcome::NoNotification;
    return;
  }
  headline.endOfDxe = EndOfDxeOutcome::NothingMeasured;
  for (TpmFamily tpm : kTried) {
    const sim::TpmOutcome* outcome = Outcome(boot, tpm);
    if (outcome == nullptr || outcome->calls == 0) {
      continue;
    }
    if (!outcome->events.empty()) {
      headline.endOfDxe = EndOfDxeOutcome::Measured;
      headline.measuredBy = tpm;
      return;
    }
    headline.refusals.push_back({tpm, outcome->lastStatus});
  }
}

} // namespace

std::string FailureText(const StepOutcome& step) {
  if (step.stoppedBy) {
    return step.stoppedBy->status == EFI_NOT_FOUND
               ? "stopped at the missing attribute \"" + step.stoppedBy->name + "\""
               : "stopped at \"" + step.stoppedBy->name + "\" (" +
                     sim::StatusText(step.stoppedBy->status) + ")";
  }
  if (step.failedReads.empty()) {
    return "returned " + sim::StatusText(step.status);
  }
  std::string text = "could not read";
  for (std::size_t i = 0; i < step.failedReads.size(); i++) {
    text += sim::Sprintf("%s \"%s\" (%s)", i == 0 ? "" : ",", step.failedReads[i].name.c_str(),
                         sim::StatusText(step.failedReads[i].status).c_str());
  }
  return text;
}

std::string BlockedText(const StepOutcome& step) {
  return sim::Sprintf("step %u %s, its writer on the built-in profile, ", step.number,
                      step.name.c_str()) +
         FailureText(step);
}

const char* TpmTitle(TpmFamily tpm) {
  return tpm == TpmFamily::Tpm2 ? "TPM 2.0" : "TPM 1.2";
}

const char* TpmKey(TpmFamily tpm) {
  return tpm == TpmFamily::Tpm2 ? "tpm2" : "tpm12";
}

Headline BuildHeadline(const Report& report, const sim::BootRecord& boot) {
  Headline headline;
  headline.remapping = Setting(report.options, kRemapping);
  headline.protection = Setting(report.options, kProtection);
  for (const HeadlineSetting* setting : {&headline.remapping, &headline.protection}) {
    for (const DmaOptionRecord& option : setting->options) {
      if (option.value.value_or(0) == 0) {
        headline.optionsAtZero.emplace_back(option.name);
      }
    }
  }
  headline.entryStatus = boot.entryStatus;
  EndOfDxe(boot, headline);

  const sim::EntryNotifications& made = boot.endOfDxeNotifications;
  if (made.created == 0) {
    headline.decision =
        boot.entryReturned ? MeasurementDecision::NothingToMeasure : MeasurementDecision::Undecided;
    if (!boot.entryReturned && boot.halt) {
      headline.haltedIn = boot.halt->phase;
    }
  } else if (made.open == 0) {
    headline.decision = MeasurementDecision::ClosedByFailedEntry;
  } else {
    // The TPM that logged the event, else the first interface there, as the driver tries them.
    headline.through = headline.measuredBy;
    for (TpmFamily tpm : kTried) {
      if (!headline.through && Outcome(boot, tpm) != nullptr) {
        headline.through = tpm;
      }
    }
    headline.decision =
        headline.through ? MeasurementDecision::WillMeasure : MeasurementDecision::NoTpmInterface;
  }
  return headline;
}

std::string OptionDeciderText(const DmaOptionRecord& option, TraceGap gap) {
  if (!option.value) {
    return "not read (the image holds no SocketIioConfig; the entry counts it 0)";
  }
  if (!option.decidedBy) {
    return "not traced: " + GapText(gap);
  }
  if (option.decidedBy->step != 0) {
    return DeciderText(*option.decidedBy);
  }
  const char* byte = option.fromProfile ? "the profile's byte" : "its default 0";
  if (!option.blockedWriter) {
    return sim::Sprintf("setup HOB (%s; no step wrote it)", byte);
  }
  return sim::Sprintf("setup HOB (%s): ", byte) + BlockedText(*option.blockedWriter);
}

std::string OptionText(const DmaOptionRecord& option, TraceGap gap) {
  return sim::Sprintf("%s %s: ", option.name,
                      option.value ? std::to_string(*option.value).c_str() : "-") +
         OptionDeciderText(option, gap);
}

std::string SettingText(const HeadlineSetting& setting, TraceGap gap) {
  std::string text;
  for (const DmaOptionRecord& option : setting.options) {
    text += (text.empty() ? "" : "; ") + OptionText(option, gap);
  }
  return text;
}

std::string MeasurementText(const Headline& headline) {
  const std::string because = headline.optionsAtZero.empty()
                                  ? ""
                                  : " (" + sim::Listed(headline.optionsAtZero) +
                                        (headline.optionsAtZero.size() == 1 ? " is 0)" : " are 0)");
  switch (headline.decision) {
  case MeasurementDecision::Undecided:
    return "undecided: the machine halted in " + headline.haltedIn;
  case MeasurementDecision::WillMeasure:
    return std::string("will measure ") + kMeasured + " into PCR[7] at End of DXE, through " +
           TpmTitle(*headline.through) + because;
  case MeasurementDecision::NoTpmInterface:
    return "must measure" + because + ", but the platform has no TPM interface";
  case MeasurementDecision::ClosedByFailedEntry:
    return "decided to measure" + because + ", but the entry failed (" +
           sim::StatusText(headline.entryStatus) + ") and closed its End-of-DXE event";
  case MeasurementDecision::NothingToMeasure:
    return headline.optionsAtZero.empty()
               ? "nothing to measure: none of " + sim::Listed(OptionNames(headline)) +
                     " is 0, and the entry registered no End-of-DXE notification"
               : "nothing to measure, though " + because.substr(2, because.size() - 3) +
                     ": the entry registered no End-of-DXE notification";
  }
  return "";
}

std::string EndOfDxeText(const Headline& headline) {
  std::string refused;
  for (const TpmRefusal& refusal : headline.refusals) {
    refused += sim::Sprintf("%s%s refused the event (%s)", refused.empty() ? "" : ", ",
                            TpmTitle(refusal.tpm), sim::StatusText(refusal.status).c_str());
  }
  switch (headline.endOfDxe) {
  case EndOfDxeOutcome::NotSignalled:
    return "not signalled (the profile's [boot] end_of_dxe is false)";
  case EndOfDxeOutcome::NotReached:
    return "not signalled: the machine halted in " + headline.haltedIn;
  case EndOfDxeOutcome::HaltedInCallback:
    return "signalled; the machine halted in the End-of-DXE callback";
  case EndOfDxeOutcome::NoNotification:
    return headline.decision == MeasurementDecision::ClosedByFailedEntry
               ? "signalled; the driver's notification was closed: nothing measured"
               : "signalled; nothing measured";
  case EndOfDxeOutcome::Measured:
    return "signalled: " + (refused.empty() ? "" : refused + "; ") + kMeasured +
           " measured into PCR[7] through " + TpmTitle(*headline.measuredBy);
  case EndOfDxeOutcome::NothingMeasured:
    return "signalled: " + (refused.empty() ? "no TPM interface to measure through" : refused) +
           ": nothing measured";
  }
  return "";
}

} // namespace dmarsim
