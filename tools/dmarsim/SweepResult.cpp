/*
 * Judges the outcomes of a sweep. CheckInvariants goes through them once and collects the
 * combinations that break one of three invariants, using TableAxes to tell which combinations must
 * have published equal tables. SweepExitCode then turns the result and those checks into an exit
 * status, so the checks have to be made first and from the same result.
 */
#include "tools/dmarsim/SweepResult.h"

#include <map>

#include "sim/Text.h"
#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {

namespace {

bool ReadZero(const std::optional<std::uint8_t>& option) {
  return !option || *option == 0;
}

// At most one of the arguments is 1, as MeasurementFailure expects the event in a single log.
std::string Expected(unsigned tpm2, unsigned tpm12) {
  if (tpm2 == 1) {
    return "one event in the TPM 2.0 log";
  }
  return tpm12 == 1 ? "one event in the TPM 1.2 log" : "no event";
}

std::string TpmsText(const SweepOutcome& outcome) {
  auto one = [](const char* name, const SweepTpm& tpm) {
    return std::string(name) + (!tpm.present  ? " absent"
                                : tpm.accepts ? " present"
                                              : " present, failing");
  };
  return one("TPM 2.0", outcome.tpm2) + "; " + one("TPM 1.2", outcome.tpm12);
}

// One "DMA Protection Disabled" event exactly when the entry decided to measure and End of
// DXE came, in the log of the interface the measurement goes through; none otherwise.
std::optional<std::string> MeasurementFailure(const SweepOutcome& outcome) {
  const bool disabled = ReadZero(outcome.options[kRemapOption]) ||
                        ReadZero(outcome.options[kProtectionOption]) ||
                        ReadZero(outcome.options[kPolicyOption]);
  const bool measures = disabled && outcome.started && outcome.entryStatus == EFI_SUCCESS &&
                        outcome.endOfDxe && (outcome.tpm2.present || outcome.tpm12.present);
  // Presence alone does not choose the log: a TPM 2.0 that is present but failing, beside a
  // present TPM 1.2, gives tpm2 = 0 and tpm12 = 1.
  const bool throughTpm2 = outcome.tpm2.present && outcome.tpm2.accepts;
  const unsigned tpm2 = measures && throughTpm2 ? 1 : 0;
  const unsigned tpm12 = measures && !throughTpm2 ? 1 : 0;
  // Both counts must match exactly, so a second event or one in the other log fails just as a
  // missing one does.
  if (outcome.tpm2.events == tpm2 && outcome.tpm12.events == tpm12) {
    return std::nullopt;
  }
  return "expected " + Expected(tpm2, tpm12) + ", measured: " + MeasurementText(outcome) + " (" +
         TpmsText(outcome) + ")";
}

std::string TableInputsText(const SweepShape& shape, const std::vector<std::size_t>& axes) {
  std::string text = "the [[remap]] records and boot.fetch_table: ";
  if (axes.empty()) {
    return text + "no axis moves them";
  }
  for (std::size_t i = 0; i < axes.size(); i++) {
    text += (i == 0 ? "" : ", ") + shape.axes[axes[i]].name;
  }
  return text;
}

} // namespace

std::vector<std::size_t> TableAxes(const SweepShape& shape) {
  std::vector<std::size_t> axes;
  for (std::size_t a = 0; a < shape.axes.size(); a++) {
    for (const std::string& key : shape.axes[a].keys) {
      // The dot in "remap." keeps out keys that merely begin with the same letters.
      if (key == "remap" || key.starts_with("remap.") || key == "boot.fetch_table") {
        axes.push_back(a);
        // One matching key is enough; without the break an axis with two such keys would be listed
        // twice.
        break;
      }
    }
  }
  return axes;
}

std::vector<InvariantCheck> CheckInvariants(const SweepResult& result) {
  InvariantCheck measurement{
      "measurement",
      "one \"DMA Protection Disabled\" EV_EFI_ACTION event in PCR 7 when DmaRemapEnabled, "
      "DmaProtectionEnabled or DmaProtectionPolicy read 0 (a failed read counting as 0), the "
      "entry returned Success, End of DXE was signalled and a TPM is present: in the TPM 2.0 "
      "log when TPM 2.0 is present and accepts it, else in the TPM 1.2 log; no event otherwise",
      {}};
  InvariantCheck halt{"no halt", "no combination halts the machine", {}};
  const std::vector<std::size_t> tableAxes = TableAxes(result.shape);
  InvariantCheck table{"table",
                       "the same table bytes in combinations that agree on what the table "
                       "depends on (" +
                           TableInputsText(result.shape, tableAxes) + ")",
                       {}};
  // The first combination of each setting of the table's inputs, and its table.
  std::map<std::vector<std::size_t>, const SweepOutcome*> firstOfSetting;
  for (const SweepOutcome& outcome : result.outcomes) {
    // A refused profile was not booted, so its outcome has nothing to hold against the invariants.
    if (!outcome.refused.empty()) {
      continue;
    }
    // Comes before the halt test, so a halted combination is still held to what it should have
    // measured.
    if (auto failure = MeasurementFailure(outcome)) {
      measurement.failures.push_back({outcome.number, *failure});
    }
    if (outcome.halt != sim::HaltKind::None) {
      halt.failures.push_back(
          {outcome.number, sim::Sprintf("%s in %s: %s", sim::HaltKindName(outcome.halt),
                                        outcome.haltPhase.c_str(), outcome.haltReason.c_str())});
      continue; // what a halted boot published says nothing of what the table depends on
    }
    const std::vector<std::size_t> indices = result.shape.Indices(outcome.number);
    // Keeps only the indices of the table's axes. With tableAxes {1}, indices {0, 2} and {1, 2}
    // both give {2} and are compared. With no such axis each setting is empty, so all tables must
    // equal the first.
    std::vector<std::size_t> setting;
    for (std::size_t a : tableAxes) {
      setting.push_back(indices[a]);
    }
    // try_emplace leaves an existing entry alone, so later combinations are compared with the
    // first of their setting, not with the one before. The stored pointers stay valid because
    // result.outcomes does not change meanwhile.
    auto [first, added] = firstOfSetting.try_emplace(setting, &outcome);
    if (!added && first->second->table != outcome.table) {
      auto shown = [](const std::string& digest) { return digest.empty() ? "none" : digest; };
      table.failures.push_back(
          {outcome.number,
           sim::Sprintf("table %s, where combination %llu, which agrees with it on the table's "
                        "inputs, published %s",
                        shown(outcome.table).c_str(),
                        static_cast<unsigned long long>(first->second->number),
                        shown(first->second->table).c_str())});
    }
  }
  return {measurement, halt, table};
}

// The order of the tests is the ranking: an interruption hides a failed invariant, and a failed
// invariant hides a refused profile, so a status of refused also means that no check failed.
int SweepExitCode(const SweepResult& result, const std::vector<InvariantCheck>& checks) {
  if (result.interrupted) {
    return kExitInterrupted;
  }
  for (const InvariantCheck& check : checks) {
    if (!check.failures.empty()) {
      return kExitInvariant;
    }
  }
  for (const SweepOutcome& outcome : result.outcomes) {
    if (!outcome.refused.empty()) {
      return kExitBadInput;
    }
  }
  return kExitSuccess;
}

} // namespace dmarsim
