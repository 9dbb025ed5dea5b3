// TPM 1.2 model: EFI_TCG_PROTOCOL with a SHA-1 PCR bank and a SHA-1 format event log.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "Protocol/TcgService.h"
#include "sim/tpm/Digest.h"

namespace sim {

// The SHA-1 log record: the fixed TCG_PCR_EVENT part followed by the event data. The TPM 2.0
// log uses it for its leading header event.
std::vector<uint8_t> TcgPcrEventBytes(uint32_t pcr, uint32_t type, const Sha1Value& digest,
                                      std::span<const uint8_t> data);

class Tpm12Model {
public:
  static constexpr uint32_t kPcrCount = 24;

  struct Event {
    uint32_t pcr;
    uint32_t type;
    std::vector<uint8_t> data;
    Sha1Value sha1;
  };

  // Arguments of the latest HashLogExtendEvent call that reached the model.
  struct CallArgs {
    UINT32 algorithmId = 0;
    UINT64 dataLength = 0;
    UINT32 eventSize = 0; // TCGLogData->EventSize, 0 when TCGLogData is null
    EFI_STATUS status = EFI_SUCCESS;
  };

  Tpm12Model();
  Tpm12Model(const Tpm12Model&) = delete;
  Tpm12Model& operator=(const Tpm12Model&) = delete;

  // Stable for the model's lifetime. Only HashLogExtendEvent is implemented.
  EFI_TCG_PROTOCOL* Protocol() { return &instance_.protocol; }

  // A non-success status makes every valid HashLogExtendEvent call return it without hashing,
  // extending or logging. EFI_SUCCESS restores a healthy TPM.
  void FailWith(EFI_STATUS status) { failure_ = status; }

  Sha1Value PcrSha1(uint32_t index) const { return pcrs_.at(index); }
  const std::vector<Event>& Events() const { return events_; }
  // The log: the TCG_PCR_EVENT records back to back, in the order logged.
  std::vector<uint8_t> EventLog() const;
  // HashLogExtendEvent calls with a non-null This, failed ones included. A successful call
  // reports the event's zero-based position in the log as EventNumber.
  unsigned Calls() const { return calls_; }
  const CallArgs& LastCall() const { return last_; }

private:
  // The thunk recovers the model from This: the record is the first member.
  struct Instance {
    EFI_TCG_PROTOCOL protocol;
    Tpm12Model* model;
  };

  static EFI_STATUS EFIAPI HashLogExtendEventThunk(EFI_TCG_PROTOCOL* This,
                                                   EFI_PHYSICAL_ADDRESS HashData,
                                                   UINT64 HashDataLen, UINT32 AlgorithmId,
                                                   TCG_PCR_EVENT* TCGLogData, UINT32* EventNumber,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLastEntry);
  EFI_STATUS HashLogExtendEvent(EFI_PHYSICAL_ADDRESS data, UINT64 length, UINT32 algorithmId,
                                TCG_PCR_EVENT* event, UINT32* eventNumber,
                                EFI_PHYSICAL_ADDRESS* lastEntry);

  Instance instance_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  std::array<Sha1Value, kPcrCount> pcrs_{};
  std::vector<Event> events_;
  // One buffer per record, so the address handed out as EventLogLastEntry stays valid.
  std::deque<std::vector<uint8_t>> records_;
  unsigned calls_ = 0;
  CallArgs last_;
};

} // namespace sim
