// What a boot did, as plain data: the one view a report reads of a boot (sim::Boot makes
// it with Record). Nothing in it points into the boot, its image or the driver's memory:
// what the driver handed back was read through the guarded accessor when it was made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/DmaRemap.h"
#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/PcdDatabase.h"
#include "sim/platform/AcpiInstaller.h"
#include "sim/platform/AttributeServices.h"
#include "sim/platform/OptionReader.h"
#include "sim/platform/RemapInserter.h"

namespace sim {

// Where a phase of the boot began in the machine's access trace.
struct PhaseMark {
  std::size_t access; // index of the phase's first access
  std::string name;
};

// What reached one TPM model in a boot. (Outside BootRecord: a class with default member
// initializers nested in the one that holds it in a std::optional confuses clang's
// default-constructibility check.)
struct TpmOutcome {
  unsigned calls = 0;
  struct Event {
    std::uint32_t pcr;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  std::vector<Event> events;
  std::vector<std::uint8_t> pcr7;      // in the bank the report shows (SHA-256, SHA-1)
  std::vector<std::uint8_t> log;       // the event log as eventlog.bin holds it
  EFI_STATUS lastStatus = EFI_SUCCESS; // what the last HashLogExtendEvent call returned
};

// The End-of-DXE notifications the entry point made: the events it created in the group,
// and those still open when it returned (an entry that fails closes its own).
struct EntryNotifications {
  unsigned created = 0;
  unsigned open = 0;
};

struct BootRecord {
  // The entry point and what it left.
  bool started = false;
  bool entryReturned = false; // the entry point returned, without halting the machine
  EFI_STATUS entryStatus = EFI_NOT_STARTED;
  // The installed protocol: its address (0: none) and its record, when it can be read.
  std::uintptr_t protocolAddress = 0;
  std::optional<DMA_REMAP_PROTOCOL> protocol;
  // The image's cached SocketIioConfig as the overlay left it (empty: none to read).
  std::vector<std::uint8_t> iioCache;
  EntryNotifications endOfDxeNotifications;

  // The phases after the entry.
  std::vector<OptionReadResult> optionReads;
  std::vector<InsertResult> inserts;
  FetchResult fetch;
  bool endOfDxe = false;

  // The machine.
  struct Halt {
    HaltKind kind;
    std::string reason;
    std::string phase; // "the entry point", "the table fetch", ... (Boot::haltPhase)
  };
  std::optional<Halt> halt;
  unsigned breakpoints = 0;
  // The access trace (kept only when it was on), the names of the port devices by id - 1
  // (Machine::DeviceName) and where each phase began in it.
  std::vector<Access> trace;
  std::vector<std::string> deviceNames;
  std::vector<PhaseMark> phases;

  // The firmware's memory: allocations made, those still held, those fault injection refused.
  std::uint64_t allocations = 0;
  std::vector<Allocation> outstanding;
  std::vector<Allocation> refused;

  // The platform attribute services: the store after the boot (by name), the attributes the
  // driver wrote (each once, in the order first written), the calls made and those the
  // profile's faults failed.
  std::vector<std::pair<std::u16string, AttributeServices::Value>> store;
  std::vector<std::u16string> written;
  std::uint64_t serviceCalls = 0;
  std::vector<AttributeServices::Call> injectedCalls;

  // The PCDs as they stand, with the writes asked of each.
  std::vector<PcdDatabase::Entry> pcds;

  // The TPMs the profile put in, and what reached each.
  std::optional<TpmOutcome> tpm2, tpm12;

  // What the serial transports carried.
  std::string com1, com2;
  bool redirectPresent = false;
  std::vector<std::string> redirectMessages;
  struct SerialIo {
    bool usb;
    unsigned writes;
    std::string received;
  };
  std::vector<SerialIo> serialIo;

  // A PCD, when it is defined.
  const PcdDatabase::Entry* Pcd(const EFI_GUID& space, std::uint64_t token) const;
  // The device a traced port access reached ("" when none).
  const std::string& DeviceName(std::uint16_t id) const;
  // The stored value of an attribute, or null.
  const AttributeServices::Value* Stored(const std::u16string& name) const;
};

} // namespace sim
