#include "sim/tpm/Tpm12Model.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "sim/DriverMemory.h"

namespace sim {

std::vector<uint8_t> TcgPcrEventBytes(uint32_t pcr, uint32_t type, const Sha1Value& digest,
                                      std::span<const uint8_t> data) {
  // The offset of Event, not sizeof, because the struct also declares the start of the variable
  // data. With 5 data bytes the record is 32 + 5 = 37 bytes.
  constexpr size_t kFixed = OFFSET_OF(TCG_PCR_EVENT, Event);
  TCG_PCR_EVENT fixed{};
  fixed.PCRIndex = pcr;
  fixed.EventType = type;
  std::memcpy(fixed.Digest, digest.data(), digest.size());
  fixed.EventSize = static_cast<UINT32>(data.size());

  std::vector<uint8_t> bytes(kFixed + data.size());
  std::memcpy(bytes.data(), &fixed, kFixed);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) {
    std::memcpy(bytes.data() + kFixed, data.data(), data.size());
  }
  return bytes;
}

Tpm12Model::Tpm12Model() : instance_{{}, this} {
  instance_.protocol.HashLogExtendEvent = ServiceEntry<&Tpm12Model::HashLogExtendEventThunk>::Call;
}

std::vector<uint8_t> Tpm12Model::EventLog() const {
  std::vector<uint8_t> log;
  for (const auto& record : records_) {
    log.insert(log.end(), record.begin(), record.end());
  }
  return log;
}

EFI_STATUS EFIAPI Tpm12Model::HashLogExtendEventThunk(
    EFI_TCG_PROTOCOL* This, EFI_PHYSICAL_ADDRESS HashData, UINT64 HashDataLen, UINT32 AlgorithmId,
    TCG_PCR_EVENT* TCGLogData, UINT32* EventNumber, EFI_PHYSICAL_ADDRESS* EventLogLastEntry) {
  static_assert(std::is_standard_layout_v<Instance> && offsetof(Instance, protocol) == 0);
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No exception may unwind into the firmware-ABI caller.
  EFI_STATUS status = EFI_DEVICE_ERROR;
  try {
    // The cast relies on protocol being at offset 0 of Instance, which the assertion above checks.
    status = reinterpret_cast<Instance*>(This)->model->HashLogExtendEvent(
        HashData, HashDataLen, AlgorithmId, TCGLogData, EventNumber, EventLogLastEntry);
  } catch (...) {
  }
  // Outside the try block, so it runs after a normal return and after a caught exception alike.
  DriverMemory::EndCallIfHalted();
  return status;
}

EFI_STATUS Tpm12Model::HashLogExtendEvent(EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                          UINT32 algorithmId, TCG_PCR_EVENT* event,
                                          UINT32* eventNumber, EFI_PHYSICAL_ADDRESS* lastEntry) {
  constexpr size_t kFixed = OFFSET_OF(TCG_PCR_EVENT, Event);
  ++calls_;
  DriverMemory& driver = DriverMemory::Current();
  // The record's fixed part, copied in: the checks and the log read the copy.
  TCG_PCR_EVENT fixed{};
  // From here record is the local copy; event is still the caller's address, needed for the event
  // data and for writing the digest back.
  const TCG_PCR_EVENT* record = event != nullptr ? &fixed : nullptr;
  if (event != nullptr &&
      !driver.Read(event, &fixed, kFixed, "EFI_TCG_PROTOCOL.HashLogExtendEvent's TCGLogData")) {
    last_ = {algorithmId, length, 0, EFI_INVALID_PARAMETER};
    return EFI_INVALID_PARAMETER;
  }
  // Set before the checks, so a rejected call also shows its arguments; finish fills in the final
  // status.
  last_ = {algorithmId, length, record != nullptr ? record->EventSize : 0u, EFI_SUCCESS};
  auto finish = [this](EFI_STATUS status) { return last_.status = status; };

  if (record == nullptr) {
    return finish(EFI_INVALID_PARAMETER);
  }
  if (algorithmId != TPM_ALG_SHA) {
    return finish(EFI_UNSUPPORTED);
  }
  // A zero address is accepted with zero length, which hashes empty input.
  if ((data == 0 && length != 0) || record->PCRIndex >= kPcrCount) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // Parameters are checked by firmware before the TPM is involved; the TPM fails after.
  if (failure_ != EFI_SUCCESS) {
    return finish(failure_);
  }

  std::vector<uint8_t> hashed;
  std::vector<uint8_t> eventData;
  if (!driver.ReadBytes(reinterpret_cast<const void*>(static_cast<uintptr_t>(data)),
                        static_cast<size_t>(length), &hashed,
                        "EFI_TCG_PROTOCOL.HashLogExtendEvent's HashData") ||
      !driver.ReadBytes(event->Event, record->EventSize, &eventData,
                        "EFI_TCG_PROTOCOL.HashLogExtendEvent's TCGLogData")) {
    return finish(EFI_INVALID_PARAMETER);
  }
  const Sha1Value digest = Sha1Digest(hashed);
  const uint32_t pcr = record->PCRIndex;
  // The digest goes back into the caller's record, as the protocol defines.
  if (!driver.Write(event->Digest, digest.data(), digest.size(),
                    "EFI_TCG_PROTOCOL.HashLogExtendEvent's TCGLogData")) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // Taken before the event is added, so the first event gets number 0.
  UINT32 number = static_cast<UINT32>(events_.size());
  if (eventNumber != nullptr &&
      !driver.Write(eventNumber, number, "EFI_TCG_PROTOCOL.HashLogExtendEvent's EventNumber")) {
    return finish(EFI_INVALID_PARAMETER);
  }

  std::vector<uint8_t> stored = TcgPcrEventBytes(pcr, record->EventType, digest, eventData);
  // Moving the vector into records_ hands over its heap buffer, so this address still points at
  // the record afterwards.
  const auto last = reinterpret_cast<uintptr_t>(stored.data());
  if (lastEntry != nullptr &&
      !driver.Write(lastEntry, last, "EFI_TCG_PROTOCOL.HashLogExtendEvent's EventLogLastEntry")) {
    return finish(EFI_INVALID_PARAMETER);
  }
  // No error status is returned from here on. TcgPcrEventBytes had to run first, because eventData
  // is moved away here.
  events_.push_back({pcr, record->EventType, std::move(eventData), digest});
  records_.push_back(std::move(stored));
  pcrs_[pcr] = ExtendSha1(pcrs_[pcr], digest);
  return finish(EFI_SUCCESS);
}

} // namespace sim
