// The dynamic PCD database behind the two PCD protocols: values by token space and
// token, and the token-number protocol that finds a PCD by its token alone. Every call is
// logged and shown to the boot's service-call observer (sim/ServiceCallObserver.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/Pcd.h"

namespace sim {

// The members of the two PCD protocols that the database serves: the PI protocol's reads
// and writes by token space, and the token-number protocol's Boolean pair.
enum class PcdService {
  Get8,
  Get16,
  Get32,
  Get64,
  GetBool,
  Set8,
  Set16,
  Set32,
  Set64,
  SetBool,
  TokenGetBool,
  TokenSetBool
};
// The member's name ("Get8", "TokenSetBool").
const char* PcdServiceName(PcdService service);
constexpr bool WritesPcd(PcdService service) {
  return service == PcdService::Set8 || service == PcdService::Set16 ||
         service == PcdService::Set32 || service == PcdService::Set64 ||
         service == PcdService::SetBool || service == PcdService::TokenSetBool;
}

// One call through either protocol, in call order.
struct PcdCall {
  PcdService service;
  std::optional<EFI_GUID> space; // none for the token-number protocol
  std::uint64_t token;
  std::uint64_t value; // the value read or asked to be written
  EFI_STATUS status;
  std::uint64_t serial; // NextServiceCallSerial (sim/BootContext.h)
};

// The protocols' functions answer from the current boot's database (sim/BootContext.h).
class PcdDatabase {
public:
  enum class Type { U8, U16, U32, U64, Bool };
  struct Entry {
    EFI_GUID space;
    std::uint64_t token;
    Type type;
    std::uint64_t value;
    std::optional<EFI_STATUS> failSet; // every write fails with this status
    // Writes asked of it in all, those that failed, and the last failure's status.
    std::uint64_t writes = 0;
    std::uint64_t failedWrites = 0;
    EFI_STATUS lastFailure = EFI_SUCCESS;
  };
  struct Write {
    EFI_GUID space;
    std::uint64_t token;
    std::uint64_t value;
  };
  using Call = PcdCall;

  PcdDatabase();
  void Define(const EFI_GUID& space, std::uint64_t token, Type type, std::uint64_t value);
  // Writes of a defined PCD fail with status from now on (the value stays).
  void FailSets(const EFI_GUID& space, std::uint64_t token, EFI_STATUS status);
  std::optional<std::uint64_t> Value(const EFI_GUID& space, std::uint64_t token) const;
  const std::vector<Entry>& Entries() const { return entries_; }
  // The most recent writes and calls (sim/BoundedLog.h), in order.
  const std::vector<Write>& Writes() const { return writes_; }
  const std::vector<Call>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Reads or writes of PCDs the database does not hold.

  EFI_PCD_PROTOCOL* PiProtocol() { return &pi_.protocol; }
  PCD_PROTOCOL* TokenProtocol() { return &token_.protocol; }

private:
  struct PiInstance {
    EFI_PCD_PROTOCOL protocol;
    PcdDatabase* owner;
  };
  struct TokenInstance {
    PCD_PROTOCOL protocol;
    PcdDatabase* owner;
  };
  Entry* Find(const EFI_GUID* space, std::uint64_t token);
  static bool CopySpace(PcdService service, const EFI_GUID* space, std::optional<EFI_GUID>* copy);
  std::uint64_t Get(PcdService service, const EFI_GUID* space, std::uint64_t token);
  EFI_STATUS Set(PcdService service, const EFI_GUID* space, std::uint64_t token,
                 std::uint64_t value);
  // Logs the call and shows it to the boot's service-call observer.
  void Log(const Call& call);
  static PcdDatabase& Self();
  friend struct PcdCalls;

  std::vector<Entry> entries_;
  std::vector<Write> writes_;
  std::vector<Call> log_;
  PiInstance pi_{};
  TokenInstance token_{};
};

} // namespace sim
