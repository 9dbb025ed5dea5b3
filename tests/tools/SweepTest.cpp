// dmarsim sweep's model: the bundled sweep's combinations against what the overlay rules
// and the driver's measurement decision give by hand, the inputs that decide each outcome,
// covers that match no combination of another value, and the invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "sim/Sanitizer.h"
#include "tools/dmarsim/CommandLine.h"
#include "tools/dmarsim/SweepDecision.h"
#include "tools/dmarsim/SweepResult.h"
#include "tools/dmarsim/SweepRun.h"
#include "tools/dmarsim/SweepPlan.h"

namespace {

namespace fs = std::filesystem;
using dmarsim::SweepOutcome;
using dmarsim::SweepResult;

SweepResult Bundled() {
  const dmarsim::SweepPlan plan = dmarsim::ReadSweepFile(
      (fs::path(DMAR_SOURCE_DIR) / "profiles/sweeps/dma-decision.toml").string());
  dmarsim::CheckSweep(plan, dmarsim::kDefaultMaxCombinations);
  dmarsim::SweepRunOptions options;
  options.jobs = dmarsim::DefaultJobs();
  SweepResult swept;
  swept.shape = plan.shape;
  swept.outcomes = dmarsim::RunSweep(plan, options).outcomes;
  return swept;
}

// The combination with these inputs, every other one at its first value.
const SweepOutcome* Find(const SweepResult& result,
                         const std::map<std::string, std::string>& inputs) {
  std::uint64_t number = 0;
  std::size_t found = 0;
  for (const dmarsim::SweepAxis& axis : result.shape.axes) {
    std::size_t index = 0;
    if (auto given = inputs.find(axis.name); given != inputs.end()) {
      const auto at = std::find(axis.labels.begin(), axis.labels.end(), given->second);
      if (at == axis.labels.end()) {
        return nullptr;
      }
      index = static_cast<std::size_t>(at - axis.labels.begin());
      found++;
    }
    number = number * axis.labels.size() + index;
  }
  if (found != inputs.size() || number >= result.outcomes.size()) {
    return nullptr;
  }
  return &result.outcomes[number];
}

void ExpectEveryCombinationOnce(const SweepResult& result) {
  ASSERT_EQ(result.shape.Count(), 16384u);
  ASSERT_EQ(result.outcomes.size(), 16384u);
  for (std::size_t i = 0; i < result.outcomes.size(); i++) {
    ASSERT_EQ(result.outcomes[i].number, i + 1);
  }
}

// Worked out from the attribute-map step, the x2APIC rule and the entry's decision.
void ExpectRowsFollowTheRules(const SweepResult& result) {
  struct Case {
    std::map<std::string, std::string> inputs;
    unsigned remap, protection, policy, x2apic; // offsets 0, 2, 8 and 0x474A
    unsigned tpm2, tpm12;                       // "DMA Protection Disabled" events
  };
  const Case cases[] = {
      // Virtualization on, UEFI, kernel DMA protection on, HalvoTxt off, policy PCD 1.
      {{}, 1, 1, 1, 1, 0, 0},
      {{{"HalvoTxt", "On"}}, 1, 1, 1, 1, 0, 0},
      {{{"BootMode", "Bios"}}, 1, 0, 0, 1, 1, 0},
      {{{"KernelDmaProtection", "Disabled"}}, 1, 0, 0, 1, 1, 0},
      {{{"PolicyPcd", "0"}}, 1, 1, 0, 1, 1, 0},
      // The measurement goes through TPM 2.0 when present, else TPM 1.2, else nowhere.
      {{{"BootMode", "Bios"}, {"TPMs", "2.0"}}, 1, 0, 0, 1, 1, 0},
      {{{"BootMode", "Bios"}, {"TPMs", "1.2"}}, 1, 0, 0, 1, 0, 1},
      {{{"BootMode", "Bios"}, {"TPMs", "none"}}, 1, 0, 0, 1, 0, 0},
      // Processors 3 and 4 turn x2APIC and remapping on; protection follows the attributes.
      {{{"Processors3And4", "present"},
        {"ProcX2Apic", "Disabled"},
        {"ProcVirtualization", "Disabled"}},
       1,
       0,
       0,
       1,
       1,
       0},
      {{{"ProcX2Apic", "Disabled"}, {"ProcVirtualization", "Disabled"}}, 0, 0, 0, 0, 1, 0},
      // 128 threads on each of the two sockets: 256 logical processors need remapping.
      {{{"ProcX2Apic", "Disabled"}, {"ProcVirtualization", "Disabled"}, {"Threads", "128"}},
       1,
       0,
       0,
       0,
       1,
       0},
      // A failed "ProcX2Apic" read stops the attribute-map step: the HOB's bytes decide
      // bytes 2 and 8 (whatever BootMode says) and the remapping group.
      {{{"ProcX2ApicRead", "fails"}, {"BootMode", "Bios"}}, 1, 1, 1, 1, 0, 0},
      {{{"ProcX2ApicRead", "fails"}, {"HobRemapBytes", "0"}}, 0, 1, 1, 0, 1, 0},
      {{{"ProcX2ApicRead", "fails"}, {"HobRemapBytes", "0"}, {"Processors3And4", "present"}},
       1,
       1,
       1,
       1,
       0,
       0},
      // A failed later row stops the step after "ProcX2Apic" was applied: the x2APIC rule
      // decides the group, the HOB bytes 2 and 8.
      {{{"SnoopHldOffRead", "fails"},
        {"ProcX2Apic", "Disabled"},
        {"ProcVirtualization", "Disabled"},
        {"BootMode", "Bios"}},
       0,
       1,
       1,
       0,
       1,
       0},
      // A failed "ProcVirtualization" read: the step's test fails (protection off), the
      // rule leaves the group as the HOB has it.
      {{{"ProcVirtualizationRead", "fails"}, {"ProcX2Apic", "Disabled"}}, 1, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [axis, value] : c.inputs) {
      name += axis + "=" + value + " ";
    }
    SCOPED_TRACE(name);
    const SweepOutcome* outcome = Find(result, c.inputs);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->options[0], c.remap);
    EXPECT_EQ(outcome->options[1], c.protection);
    EXPECT_EQ(outcome->options[5], c.policy);
    EXPECT_EQ(outcome->options[6], c.x2apic);
    EXPECT_EQ(outcome->entryStatus, EFI_SUCCESS);
    EXPECT_EQ(outcome->tpm2.events, c.tpm2);
    EXPECT_EQ(outcome->tpm12.events, c.tpm12);
    EXPECT_EQ(outcome->halt, sim::HaltKind::None);
  }
}

std::vector<std::string> Deciding(const SweepResult& result, const std::string& column) {
  for (const dmarsim::OutcomeColumn& named : dmarsim::OutcomeColumns()) {
    if (named.name == column) {
      std::vector<std::string> names;
      for (std::size_t a : dmarsim::DecideColumn(result.shape, result.outcomes, named).deciding) {
        names.push_back(result.shape.axes[a].name);
      }
      return names;
    }
  }
  ADD_FAILURE() << "no column " << column;
  return {};
}

void ExpectDecidingInputs(const SweepResult& result) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(Deciding(result, "measurement"),
            (Names{"ProcVirtualization", "BootMode", "KernelDmaProtection", "ProcX2Apic",
                   "PolicyPcd", "Processors3And4", "Threads", "ProcX2ApicRead",
                   "ProcVirtualizationRead", "SnoopHldOffRead", "HobRemapBytes", "TPMs"}));
  EXPECT_EQ(Deciding(result, "DmaProtectionEnabled"),
            (Names{"ProcVirtualization", "BootMode", "KernelDmaProtection", "ProcX2ApicRead",
                   "ProcVirtualizationRead", "SnoopHldOffRead"}));
  EXPECT_EQ(Deciding(result, "DmaRemapEnabled"),
            (Names{"ProcVirtualization", "ProcX2Apic", "Processors3And4", "Threads",
                   "ProcX2ApicRead", "ProcVirtualizationRead", "HobRemapBytes"}));
  EXPECT_EQ(Deciding(result, "X2ApicEnabled"),
            (Names{"ProcX2Apic", "Processors3And4", "ProcX2ApicRead", "HobRemapBytes"}));
  EXPECT_EQ(Deciding(result, "entry"), Names{});
}

// Every combination matches a pattern of its own value and none of another's.
void ExpectSoundCovers(const SweepResult& result) {
  for (const dmarsim::OutcomeColumn& column : dmarsim::OutcomeColumns()) {
    SCOPED_TRACE(column.name);
    const dmarsim::ColumnDecision decision =
        dmarsim::DecideColumn(result.shape, result.outcomes, column);
    ASSERT_TRUE(decision.coverComplete);
    for (const SweepOutcome& outcome : result.outcomes) {
      const std::vector<std::size_t> indices = result.shape.Indices(outcome.number);
      bool covered = false;
      for (const dmarsim::CoverPattern& pattern : decision.cover) {
        bool matches = true;
        for (std::size_t d = 0; d < decision.deciding.size(); d++) {
          matches =
              matches && (!pattern.given[d] || *pattern.given[d] == indices[decision.deciding[d]]);
        }
        if (matches) {
          ASSERT_EQ(decision.values[pattern.value], column.value(outcome))
              << "a pattern matches combination " << outcome.number << " of another value";
          covered = true;
        }
      }
      ASSERT_TRUE(covered) << "combination " << outcome.number << " is matched by no pattern";
    }
  }
}

// Two inputs of two values each, and DmaRemapEnabled as a function of them.
SweepResult TwoByTwo(const std::vector<int>& remap) {
  SweepResult result;
  result.shape.axes = {{"A", {"a"}, {"a0", "a1"}}, {"B", {"b"}, {"b0", "b1"}}};
  for (std::size_t i = 0; i < remap.size(); i++) {
    if (remap[i] >= 0) { // -1: the combination did not run
      SweepOutcome outcome;
      outcome.number = i + 1;
      outcome.options[0] = static_cast<std::uint8_t>(remap[i]);
      result.outcomes.push_back(outcome);
    }
  }
  return result;
}

TEST(Sweep, CoversOfSmallFunctions) {
  struct Case {
    const char* name;
    std::vector<int> remap; // for a0b0, a0b1, a1b0, a1b1
    std::vector<std::string> deciding;
    std::size_t patterns;
  };
  const Case cases[] = {
      {"constant", {1, 1, 1, 1}, {}, 1},
      {"A alone", {0, 0, 1, 1}, {"A"}, 2},
      {"A and B", {0, 0, 0, 1}, {"A", "B"}, 3},
      {"A or B", {0, 1, 1, 1}, {"A", "B"}, 3},
      {"A xor B", {0, 1, 1, 0}, {"A", "B"}, 4},
      // What did not run matches any pattern: it cannot make another value's.
      {"a1b1 not run", {0, 0, 1, -1}, {"A"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SweepResult result = TwoByTwo(c.remap);
    const dmarsim::ColumnDecision decision =
        dmarsim::DecideColumn(result.shape, result.outcomes, dmarsim::OutcomeColumns()[0]);
    std::vector<std::string> deciding;
    for (std::size_t a : decision.deciding) {
      deciding.push_back(result.shape.axes[a].name);
    }
    EXPECT_EQ(deciding, c.deciding);
    EXPECT_EQ(decision.cover.size(), c.patterns);
    ExpectSoundCovers(result);
  }
}

// One test for the bundled sweep, which boots 16384 times (each test is a process of its own).
TEST(Sweep, TheBundledSweep) {
  if (sim::sanitizer::kAddress) {
    // Its deciding inputs need the whole space; the sanitizer build boots a shard of it
    // against the expected CSV (GoldenOutputs).
    GTEST_SKIP() << "the whole bundled sweep runs in the plain build";
  }
  const SweepResult result = Bundled();
  {
    SCOPED_TRACE("every combination once");
    ExpectEveryCombinationOnce(result);
  }
  {
    SCOPED_TRACE("rows");
    ExpectRowsFollowTheRules(result);
  }
  {
    SCOPED_TRACE("deciding inputs");
    ExpectDecidingInputs(result);
  }
  {
    SCOPED_TRACE("covers");
    ExpectSoundCovers(result);
  }
  const std::vector<dmarsim::InvariantCheck> checks = dmarsim::CheckInvariants(result);
  ASSERT_EQ(checks.size(), 3u);
  for (const dmarsim::InvariantCheck& check : checks) {
    EXPECT_TRUE(check.failures.empty()) << check.name << ": " << check.failures.front().what;
  }
  EXPECT_EQ(dmarsim::SweepExitCode(result, checks), 0);
}

// Outcomes made by hand, one fault each, against the failure each invariant reports.
TEST(Sweep, EachInvariantNamesWhatBrokeIt) {
  SweepOutcome healthy;
  healthy.started = true;
  healthy.entryStatus = EFI_SUCCESS;
  healthy.options = {1, 1, 1, 1, 1, 1, 1};
  healthy.endOfDxe = true;
  healthy.tpm2 = {true, true, 0};
  healthy.tpm12 = {true, true, 0};
  healthy.table = "aaaaaaaaaaaa";
  struct Case {
    const char* name;
    void (*fault)(SweepOutcome&);
    const char* invariant;
    const char* what;
  };
  const Case cases[] = {
      {"measured with every option on", [](SweepOutcome& o) { o.tpm2.events = 1; }, "measurement",
       "expected no event, measured: TPM 2.0 (TPM 2.0 present; TPM 1.2 present)"},
      {"not measured with protection off", [](SweepOutcome& o) { o.options[1] = 0; }, "measurement",
       "expected one event in the TPM 2.0 log, measured: none (TPM 2.0 present; TPM 1.2 "
       "present)"},
      {"a failed read counts as 0", [](SweepOutcome& o) { o.options[5] = std::nullopt; },
       "measurement", "expected one event in the TPM 2.0 log, measured: none"},
      {"TPM 2.0 refuses: TPM 1.2 must have it",
       [](SweepOutcome& o) {
         o.options[0] = 0;
         o.tpm2.accepts = false;
         o.tpm2.events = 0;
         o.tpm12.present = false;
       },
       "measurement",
       "expected one event in the TPM 1.2 log, measured: none (TPM 2.0 present, failing; TPM "
       "1.2 absent)"},
      {"measured twice",
       [](SweepOutcome& o) {
         o.options[0] = 0;
         o.tpm2.events = 1;
         o.tpm12.events = 1;
       },
       "measurement", "measured: TPM 2.0 + TPM 1.2"},
      {"a halt",
       [](SweepOutcome& o) {
         o.halt = sim::HaltKind::MemoryFault;
         o.haltPhase = "the table fetch";
         o.haltReason = "invalid read of 0x10";
       },
       "no halt", "memory fault in the table fetch: invalid read of 0x10"},
      {"another table", [](SweepOutcome& o) { o.table = "bbbbbbbbbbbb"; }, "table",
       "table bbbbbbbbbbbb, where combination 1, which agrees with it on the table's inputs, "
       "published aaaaaaaaaaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepResult result;
    result.shape.axes = {{"A", {"attributes.values.A"}, {"a0", "a1"}}};
    result.outcomes = {healthy, healthy};
    result.outcomes[0].number = 1;
    result.outcomes[1].number = 2;
    c.fault(result.outcomes[1]);
    const std::vector<dmarsim::InvariantCheck> checks = dmarsim::CheckInvariants(result);
    for (const dmarsim::InvariantCheck& check : checks) {
      if (check.name != c.invariant) {
        EXPECT_TRUE(check.failures.empty()) << check.name;
        continue;
      }
      ASSERT_EQ(check.failures.size(), 1u) << check.name;
      EXPECT_EQ(check.failures[0].number, 2u);
      EXPECT_NE(check.failures[0].what.find(c.what), std::string::npos) << check.failures[0].what;
    }
    EXPECT_EQ(dmarsim::SweepExitCode(result, checks), dmarsim::kExitInvariant);
  }
}

// A table may differ where an input it depends on does: a [[remap]] axis.
TEST(Sweep, TablesMayDifferAcrossTheirOwnInputs) {
  SweepResult result;
  result.shape.axes = {{"Remaps", {"remap"}, {"one", "two"}}};
  for (std::uint64_t n = 1; n <= 2; n++) {
    SweepOutcome outcome;
    outcome.number = n;
    outcome.options = {1, 1, 1, 1, 1, 1, 1};
    outcome.table = n == 1 ? "aaaaaaaaaaaa" : "bbbbbbbbbbbb";
    result.outcomes.push_back(outcome);
  }
  EXPECT_EQ(dmarsim::TableAxes(result.shape), std::vector<std::size_t>{0});
  EXPECT_TRUE(dmarsim::CheckInvariants(result)[2].failures.empty());
}

} // namespace
