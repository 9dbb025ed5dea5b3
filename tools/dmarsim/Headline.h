// The report's headline (ReportModel.h, Headline): built from the options section and what
// the boot did, and its words, which the text report prints and the JSON report carries.
#pragma once

#include <string>

#include "sim/BootRecord.h"
#include "tools/dmarsim/ReportModel.h"

namespace dmarsim {

// From the report's options section (built first) and the boot.
Headline BuildHeadline(const Report& report, const sim::BootRecord& boot);

const char* TpmTitle(TpmFamily tpm); // "TPM 2.0"
const char* TpmKey(TpmFamily tpm);   // "tpm2", as JSON names it

// What decided one option, in a few words: `step 11 ApplyX2ApicAndVtSettings:
// ProcX2Apic="Enabled"`, `setup HOB (the profile's byte; no step wrote it)`, ...
std::string OptionDeciderText(const DmaOptionRecord& option, TraceGap gap);
// What kept the option's writer on the built-in profile from writing it here: `step 11
// ApplyX2ApicAndVtSettings, its writer on the built-in profile, could not read "ProcX2Apic"
// (Not Found)`, `step 3 ..., stopped at the missing attribute "ProcX2Apic"`.
std::string BlockedText(const StepOutcome& step);
// The failure alone: `could not read "ProcX2Apic" (Not Found)`, `stopped at ...`.
std::string FailureText(const StepOutcome& step);
// `DmaRemapEnabled 1: step 11 ...`, and the same of each option of a setting joined by "; ".
std::string OptionText(const DmaOptionRecord& option, TraceGap gap);
std::string SettingText(const HeadlineSetting& setting, TraceGap gap);
// `will measure "DMA Protection Disabled" into PCR[7] at End of DXE, through TPM 2.0
// (DmaRemapEnabled is 0)`, `nothing to measure: ...`, ...
std::string MeasurementText(const Headline& headline);
// `signalled: "DMA Protection Disabled" measured into PCR[7] through TPM 2.0`, ...
std::string EndOfDxeText(const Headline& headline);

} // namespace dmarsim
