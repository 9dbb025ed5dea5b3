// What one combination of a sweep did, as plain data: the option bytes the entry read, the
// protocol it installed, what End of DXE measured and through which TPM, the table it
// published and whether the machine halted. SweepBooter makes one per combination, in a
// worker, on one image loaded for all of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Uefi/UefiBaseType.h"
#include "sim/Machine.h"
#include "tools/dmarsim/SweepPlan.h"

namespace sim {
class Image;
}

namespace dmarsim {

// One TPM of a combination's profile and what its log holds.
struct SweepTpm {
  bool present = false;
  bool accepts = false; // its hash-log-extend call succeeds
  unsigned events = 0;  // "DMA Protection Disabled" EV_EFI_ACTION events in PCR 7
  bool operator==(const SweepTpm&) const = default;
};

struct SweepOutcome {
  std::uint64_t number = 0; // the combination, from 1
  // The parser refused the combination's profile (nothing booted): its message.
  std::string refused;
  bool started = false;
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  // The entry's seven options (kDmaOptions order) in the cached SocketIioConfig it read;
  // none when there was no cache to read (the read failed, a failed read counting as 0).
  std::array<std::optional<std::uint8_t>, 7> options{};
  // The protocol's six bytes (kProtocolBytes order); none when none was installed.
  std::optional<std::array<std::uint8_t, 6>> protocol;
  bool endOfDxe = false; // signalled
  SweepTpm tpm2, tpm12;
  std::string table; // short digest of the published table; empty: none was fetched
  std::optional<unsigned> lintErrors; // of that table, against the profile's memory map
  sim::HaltKind halt = sim::HaltKind::None;
  std::string haltReason, haltPhase;
  bool operator==(const SweepOutcome&) const = default;
};

// The index in SweepOutcome::options of the entry's options the measurement follows.
inline constexpr std::size_t kRemapOption = 0, kProtectionOption = 1, kPolicyOption = 5;

// The combination's measurement in words: "none", "TPM 2.0", "TPM 1.2", "TPM 2.0 x2",
// "TPM 2.0 + TPM 1.2", or "no End of DXE" when it was not signalled.
std::string MeasurementText(const SweepOutcome& outcome);

nlohmann::json SweepOutcomeJson(const SweepOutcome& outcome);
// Throws InputError naming what is missing or wrong.
SweepOutcome SweepOutcomeFrom(const nlohmann::json& json);

// Boots a sweep's combinations one after another on one image, loaded at the first boot
// and reset for each; the lint of a table it has seen before is not run again.
class SweepBooter {
public:
  explicit SweepBooter(const SweepPlan& plan);
  ~SweepBooter();
  SweepBooter(const SweepBooter&) = delete;
  SweepBooter& operator=(const SweepBooter&) = delete;

  // onPhase, when given, is told each phase of the boot as it begins. Throws
  // sim::ImageError when the image cannot be loaded.
  SweepOutcome Boot(std::uint64_t number, const std::function<void(const std::string&)>& onPhase);

private:
  const SweepPlan& plan_;
  SweepProfiles profiles_;
  std::shared_ptr<sim::Image> image_;
  std::map<std::string, unsigned> lintErrors_; // by table bytes and memory map
};

} // namespace dmarsim
