// TPM 2.0 model: EFI_TCG2_PROTOCOL with SHA-1 and SHA-256 PCR banks and a crypto-agile log.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Protocol/Tcg2Protocol.h"
#include "sim/tpm/Digest.h"

namespace sim {

// HashLogExtendEvent flags: extend without logging, and hash the data as a PE/COFF image.
inline constexpr UINT64 kTcg2ExtendOnly = 0x1;
inline constexpr UINT64 kTcg2PeCoffImage = 0x10;

// The 16-byte signature (terminating zero included) that opens the crypto-agile log's
// header event; log readers check it byte for byte.
inline constexpr char kCryptoAgileLogSignature[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                                      'E', 'v', 'e', 'n', 't', '0', '3', '\0'};

class Tpm2Model {
public:
  static constexpr uint32_t kPcrCount = 24;

  struct Event {
    uint32_t pcr;
    uint32_t type;
    std::vector<uint8_t> data;
    Sha1Value sha1;
    Sha256Value sha256;
  };

  // Arguments of the latest HashLogExtendEvent call that reached the model.
  struct CallArgs {
    UINT64 flags = 0;
    UINT64 dataLength = 0;
    UINT32 eventSize = 0; // the record's Size field, 0 when the record is null
    EFI_STATUS status = EFI_SUCCESS;
  };

  Tpm2Model();
  Tpm2Model(const Tpm2Model&) = delete;
  Tpm2Model& operator=(const Tpm2Model&) = delete;

  // Stable for the model's lifetime. Only HashLogExtendEvent is implemented.
  EFI_TCG2_PROTOCOL* Protocol() { return &instance_.protocol; }

  // A non-success status makes every valid HashLogExtendEvent call return it without extending
  // or logging. EFI_SUCCESS restores a healthy TPM.
  void FailWith(EFI_STATUS status) { failure_ = status; }

  Sha256Value PcrSha256(uint32_t index) const { return sha256_.at(index); }
  Sha1Value PcrSha1(uint32_t index) const { return sha1_.at(index); }
  // Logged measurements, without the header event.
  const std::vector<Event>& Events() const { return events_; }
  // The whole log: the header event (kCryptoAgileLogSignature) in the SHA-1 record format, then one
  // crypto-agile record (SHA-1 and SHA-256 digests) per logged measurement.
  std::vector<uint8_t> EventLog() const { return log_; }
  // HashLogExtendEvent calls with a non-null This, failed ones included.
  unsigned Calls() const { return calls_; }
  const CallArgs& LastCall() const { return last_; }

private:
  // The thunk recovers the model from This: the record is the first member.
  struct Instance {
    EFI_TCG2_PROTOCOL protocol;
    Tpm2Model* model;
  };

  static EFI_STATUS EFIAPI HashLogExtendEventThunk(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                                   EFI_PHYSICAL_ADDRESS DataToHash,
                                                   UINT64 DataToHashLen, EFI_TCG2_EVENT* Event);
  EFI_STATUS HashLogExtendEvent(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                const EFI_TCG2_EVENT* event);

  Instance instance_;
  EFI_STATUS failure_ = EFI_SUCCESS;
  std::array<Sha1Value, kPcrCount> sha1_{};
  std::array<Sha256Value, kPcrCount> sha256_{};
  std::vector<Event> events_;
  std::vector<uint8_t> log_;
  unsigned calls_ = 0;
  CallArgs last_;
};

} // namespace sim
