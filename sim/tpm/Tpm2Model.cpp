#include "sim/tpm/Tpm2Model.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "sim/DriverMemory.h"
#include "sim/tpm/Tpm12Model.h"

namespace sim {
namespace {

constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
constexpr UINT16 TPM_ALG_SHA256 = 0x000B;

#pragma pack(push, 1)
// Packed, like the two structs below, because they are copied into the log byte for byte and
// padding would shift the fields that follow.
struct TCG_EfiSpecIdEventAlgorithmSize {
  UINT16 algorithmId;
  UINT16 digestSize;
};
// The header event's data, for a log with the SHA-1 and SHA-256 banks and no vendor data.
struct TCG_EfiSpecIDEventStruct {
  UINT8 signature[16];
  UINT32 platformClass;
  UINT8 specVersionMinor;
  UINT8 specVersionMajor;
  UINT8 specErrata;
  UINT8 uintnSize;
  UINT32 numberOfAlgorithms;
  // One entry per bank. The array length, numberOfAlgorithms and the DigestCount of each record
  // must agree, or a reader would misplace everything after the digests.
  TCG_EfiSpecIdEventAlgorithmSize digestSizes[2];
  UINT8 vendorInfoSize;
};
// The fixed part of a crypto-agile record with its two-entry TPML_DIGEST_VALUES; the event
// data follow it.
struct TCG_PCR_EVENT2_HEAD {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT32 DigestCount;
  UINT16 Sha1AlgorithmId;
  UINT8 Sha1[20];
  UINT16 Sha256AlgorithmId;
  UINT8 Sha256[32];
  UINT32 EventSize;
};
#pragma pack(pop)
// 16 signature bytes, 4 for the class, 4 single bytes, 4 for the count, 2 * 4 for the sizes and 1
// for the vendor size make 37.
static_assert(sizeof(TCG_EfiSpecIDEventStruct) == 37);
static_assert(OFFSET_OF(TCG_EfiSpecIDEventStruct, platformClass) == 16);
static_assert(OFFSET_OF(TCG_EfiSpecIDEventStruct, uintnSize) == 23);
static_assert(OFFSET_OF(TCG_EfiSpecIDEventStruct, numberOfAlgorithms) == 24);
static_assert(OFFSET_OF(TCG_EfiSpecIDEventStruct, digestSizes) == 28);
static_assert(OFFSET_OF(TCG_EfiSpecIDEventStruct, vendorInfoSize) == 36);
// Three 4-byte fields, 2 + 20 for SHA-1, 2 + 32 for SHA-256 and 4 for EventSize make 72.
static_assert(sizeof(TCG_PCR_EVENT2_HEAD) == 72);
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEAD, DigestCount) == 8);
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEAD, Sha1) == 14);
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEAD, Sha256AlgorithmId) == 34);
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEAD, Sha256) == 36);
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEAD, EventSize) == 68);

constexpr UINT32 kEventFixedSize = OFFSET_OF(EFI_TCG2_EVENT, Event);
constexpr UINT64 kKnownFlags = kTcg2ExtendOnly | kTcg2PeCoffImage;

// Copies the object's memory as it stands, in host byte order, so T must be trivially copyable and
// free of padding.
template <typename T>
void AppendBytes(std::vector<uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Wraps the 37-byte structure in a SHA-1 format record for PCR 0 with an all-zero digest. No PCR
// is extended for it, and it does not appear in events_. Fields not set here stay zero.
std::vector<uint8_t> SpecIdHeaderEvent() {
  TCG_EfiSpecIDEventStruct header{};
  std::memcpy(header.signature, kCryptoAgileLogSignature, sizeof(kCryptoAgileLogSignature));
  header.specVersionMajor = 2;
  header.uintnSize = 2; // UINTN is 64 bits
  header.numberOfAlgorithms = 2;
  header.digestSizes[0] = {TPM_ALG_SHA1, 20};
  header.digestSizes[1] = {TPM_ALG_SHA256, 32};
  std::vector<uint8_t> data;
  AppendBytes(data, header);
  return TcgPcrEventBytes(0, EV_NO_ACTION, Sha1Value{}, data);
}

} // namespace

Tpm2Model::Tpm2Model() : instance_{{}, this}, log_(SpecIdHeaderEvent()) {
  instance_.protocol.HashLogExtendEvent = ServiceEntry<&Tpm2Model::HashLogExtendEventThunk>::Call;
}

EFI_STATUS EFIAPI Tpm2Model::HashLogExtendEventThunk(EFI_TCG2_PROTOCOL* This, UINT64 Flags,
                                                     EFI_PHYSICAL_ADDRESS DataToHash,
                                                     UINT64 DataToHashLen, EFI_TCG2_EVENT* Event) {
  static_assert(std::is_standard_layout_v<Instance> && offsetof(Instance, protocol) == 0);
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No exception may unwind into the firmware-ABI caller.
  EFI_STATUS status = EFI_DEVICE_ERROR;
  try {
    // Valid only while protocol is the first member of Instance. If the call throws, status keeps
    // EFI_DEVICE_ERROR.
    status = reinterpret_cast<Instance*>(This)->model->HashLogExtendEvent(Flags, DataToHash,
                                                                          DataToHashLen, Event);
  } catch (...) {
  }
  DriverMemory::EndCallIfHalted();
  return status;
}

EFI_STATUS Tpm2Model::HashLogExtendEvent(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                         const EFI_TCG2_EVENT* event) {
  ++calls_;
  DriverMemory& driver = DriverMemory::Current();
  // The record's fixed part, copied in: the checks and the log read the copy.
  EFI_TCG2_EVENT fixed{};
  const EFI_TCG2_EVENT* record = event != nullptr ? &fixed : nullptr;
  if (event != nullptr && !driver.Read(event, &fixed, kEventFixedSize,
                                       "EFI_TCG2_PROTOCOL.HashLogExtendEvent's Event")) {
    last_ = {flags, length, 0, EFI_INVALID_PARAMETER};
    return EFI_INVALID_PARAMETER;
  }
  // Recorded ahead of validation, so LastCall() also describes calls that are turned down.
  last_ = {flags, length, record != nullptr ? record->Size : 0u, EFI_SUCCESS};
  auto finish = [this](EFI_STATUS status) { return last_.status = status; };

  // Flags 0x11 pass the mask test, since both bits are known; 0x2 leaves a bit over and is
  // refused.
  if (record == nullptr || (data == 0 && length != 0) || (flags & ~kKnownFlags) != 0) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // Size counts the fixed part too. The lower bound keeps the later subtraction of kEventFixedSize
  // from wrapping around to a huge length; a Size equal to it means no event data.
  if (record->Size < kEventFixedSize || record->Header.HeaderSize != sizeof(record->Header) ||
      record->Header.HeaderVersion != EFI_TCG2_EVENT_HEADER_VERSION ||
      record->Header.PCRIndex >= kPcrCount) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // The model hashes flat data only; it does not parse PE/COFF images.
  if ((flags & kTcg2PeCoffImage) != 0) {
    // Comes before the failure_ check, so an image request gets EFI_UNSUPPORTED even while a TPM
    // failure is set.
    return finish(EFI_UNSUPPORTED);
  }
  // Parameters are checked by firmware before the TPM is involved; the TPM fails after.
  if (failure_ != EFI_SUCCESS) {
    return finish(failure_);
  }

  std::vector<uint8_t> hashed;
  if (!driver.ReadBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(data)),
                        static_cast<size_t>(length), &hashed,
                        "EFI_TCG2_PROTOCOL.HashLogExtendEvent's DataToHash")) {
    return finish(EFI_INVALID_PARAMETER);
  }
  const uint32_t pcr = record->Header.PCRIndex;
  const Sha1Value sha1 = Sha1Digest(hashed);
  const Sha256Value sha256 = Sha256Digest(hashed);
  // Held in locals until the end, because reading the event data can still fail and must then
  // leave both banks unchanged.
  const Sha1Value pcrSha1 = ExtendSha1(sha1_[pcr], sha1);
  const Sha256Value pcrSha256 = ExtendSha256(sha256_[pcr], sha256);

  // With extend only, the event data is never read, though the record's header has already been
  // checked.
  if ((flags & kTcg2ExtendOnly) == 0) {
    std::vector<uint8_t> eventData;
    if (!driver.ReadBytes(event->Event, record->Size - kEventFixedSize, &eventData,
                          "EFI_TCG2_PROTOCOL.HashLogExtendEvent's Event")) {
      return finish(EFI_INVALID_PARAMETER);
    }
    TCG_PCR_EVENT2_HEAD head{};
    head.PCRIndex = pcr;
    head.EventType = record->Header.EventType;
    head.DigestCount = 2;
    head.Sha1AlgorithmId = TPM_ALG_SHA1;
    std::memcpy(head.Sha1, sha1.data(), sha1.size());
    head.Sha256AlgorithmId = TPM_ALG_SHA256;
    std::memcpy(head.Sha256, sha256.data(), sha256.size());
    head.EventSize = static_cast<UINT32>(eventData.size());

    // Copies eventData instead of moving it, because the log append below still needs the bytes.
    events_.push_back({pcr, head.EventType, {eventData.begin(), eventData.end()}, sha1, sha256});
    // The log grows by 72 bytes plus the event data, so 5 data bytes add 77.
    AppendBytes(log_, head);
    log_.insert(log_.end(), eventData.begin(), eventData.end());
  }
  // Reached with or without logging; both banks are extended together, whichever one the caller
  // looks at.
  sha1_[pcr] = pcrSha1;
  sha256_[pcr] = pcrSha256;
  return finish(EFI_SUCCESS);
}

} // namespace sim
