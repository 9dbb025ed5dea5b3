// Board processor presence: port 9 of the HSIOX I/O expander, read with a fixed
// handshake while the chipset's global SMI enable is cleared.
#include "Library/CpuPresenceLib.h"
#include "Library/DebugLib.h"
#include "Library/IoLib.h"

namespace {

constexpr UINT16 HSIOX_START = 0x200;
constexpr UINT16 HSIOX_PORT_ADDRESS_LOW = 0x201;
constexpr UINT16 HSIOX_PORT_ADDRESS_HIGH = 0x202;
constexpr UINT16 HSIOX_DATA = 0x208;
constexpr UINT16 HSIOX_COMMAND_STATUS = 0x228;
constexpr UINT16 HSIOX_IOXCFG1 = 0x22A;
constexpr UINT16 HSIOX_IOXCFG2 = 0x22B;
// HsioxReadPortByte compares both configuration registers with these values on each call and
// rewrites them when either differs.
constexpr UINT8 IOXCFG1_VALUE = 0x07;
constexpr UINT8 IOXCFG2_VALUE = 0x34;

// Bytes written to the start, port-address-high and command registers.
constexpr UINT8 START_VALUE = 0xFF;
constexpr UINT8 PORT_ADDRESS_HIGH_SELECT = 0x80;
constexpr UINT8 COMMAND_RESET = 0x10;
constexpr UINT8 COMMAND_SCAN = 0x80;
constexpr UINT8 COMMAND_SCAN_READ = 0x81;

constexpr UINT8 STATUS_WRITE_PORT_PENDING = 0x40;
constexpr UINT8 STATUS_SCAN_READY_1 = 0x80;
constexpr UINT8 STATUS_SCAN_READY_2 = 0x10;
constexpr UINT8 STATUS_BIT0 = 0x01;
constexpr UINT32 HSIOX_POLL_LIMIT = 100;
// Compared with the number of misses, so a match on the fourth read (3 misses) stays silent and
// one on the fifth is logged.
constexpr UINT32 HSIOX_LOOP_REPORT = 3;

// Reads the command/status register, with no delay between reads, until the bits in Mask
// read as Expected, at most HSIOX_POLL_LIMIT times. Misses receives the reads that did
// not match (all of them on a time-out); TRUE when one matched.
BOOLEAN PollStatus(UINT8 Mask, UINT8 Expected, UINT32* Misses) {
  *Misses = 0;
  for (UINT32 Poll = 0; Poll < HSIOX_POLL_LIMIT; Poll++) {
    if ((IoRead8(HSIOX_COMMAND_STATUS) & Mask) == Expected) {
      return TRUE;
    }
    (*Misses)++;
  }
  return FALSE;
}

constexpr UINT16 CPU_PRESENCE_PORT = 9;
constexpr UINT8 CPU_PRESENCE_MASK = 0xF0;

constexpr UINT8 GLOBAL_SMI_ENABLE = 0x01;

} // namespace

extern "C" {

// A set bit in the upper nibble means an absent processor, so a failed read returns 0xF0, the same
// value as four empty positions. The low nibble of the port is dropped.
UINT8 EFIAPI GetCpuPresence(VOID) {
  UINT8 Presence = CPU_PRESENCE_MASK;
  EFI_STATUS Status = HsioxReadPortBits(CPU_PRESENCE_PORT, 0, 8, &Presence);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a(): Error, return NO CPU.\n", "GetCpuPresence"));
    return CPU_PRESENCE_MASK;
  }
  return Presence & CPU_PRESENCE_MASK;
}

// Bits 6 and 7 must both be clear: 0x30 gives 1, while 0x70 gives 0. The 0xF0 of a failed read
// also gives 0.
UINT8 EFIAPI Is3rd4thCpuPresent(VOID) {
  return (GetCpuPresence() & 0xC0) == 0 ? 1 : 0;
}

// Reads the whole port byte, then shifts and masks it: StartBit 4 and Width 4 turn 0xA5 into 0x0A.
// Width 0 is accepted and yields 0. On an error *Result keeps its old value.
EFI_STATUS EFIAPI HsioxReadPortBits(UINT16 Port, UINT8 StartBit, UINT8 Width, UINT8* Result) {
  if (Result == nullptr || StartBit > 7 || Width > 8 || StartBit + Width > 8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Byte = 0;
  EFI_STATUS Status = HsioxReadPortByte(Port, &Byte);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Result = static_cast<UINT8>((Byte >> StartBit) & ((1U << Width) - 1));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HsioxReadPortByte(UINT16 Port, UINT8* Result) {
  if (Result == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 SmiEnable = 0;
  // The enable byte must be captured before DisableGlobalSmi changes it; SmiSaved then tells each
  // exit whether there is a value to put back.
  BOOLEAN SmiSaved = !EFI_ERROR(ReadSmiEnable(&SmiEnable));
  if (SmiSaved) {
    DisableGlobalSmi();
  } else {
    DEBUG((DEBUG_ERROR, "(?) Failure to read SMI Enable value.\n"));
  }

  // One scan covers four ports, so the address is rounded down to a multiple of four and the low
  // two bits pick the byte: port 9 gives address 8, lane 1. Bit 15 is dropped too, which keeps
  // High at 0x7F or below and its top bit free for PORT_ADDRESS_HIGH_SELECT.
  UINT16 Aligned = Port & 0x7FFC;
  UINT8 Lane = Port & 3;
  UINT8 Low = Aligned & 0xFF;
  UINT8 High = static_cast<UINT8>(Aligned >> 8);

  UINT8 Ioxcfg1 = IoRead8(HSIOX_IOXCFG1);
  UINT8 Ioxcfg2 = IoRead8(HSIOX_IOXCFG2);
  // Only an interface that is already configured is polled for a pending write; otherwise it is
  // reset first and then configured.
  if (Ioxcfg1 == IOXCFG1_VALUE && Ioxcfg2 == IOXCFG2_VALUE) {
    DEBUG((DEBUG_VERBOSE, "(!) IOXCFG1 and IOXCFG2 are correct.\n"));
    UINT32 LoopCount = 0;
    if (!PollStatus(STATUS_WRITE_PORT_PENDING, 0, &LoopCount)) {
      DEBUG((DEBUG_VERBOSE, "(?) HSIOX Write Port Pending timeout.\n"));
      // This early return needs its own restore, or global SMIs would stay disabled after the
      // time-out.
      if (SmiSaved) {
        RestoreSmiEnable(SmiEnable);
      }
      return EFI_TIMEOUT;
    }
    if (LoopCount > HSIOX_LOOP_REPORT) {
      DEBUG((DEBUG_VERBOSE, "(!) LoopCount 1 = %d\n", LoopCount));
    }
    IoWrite8(HSIOX_COMMAND_STATUS, COMMAND_RESET);
  } else {
    DEBUG((DEBUG_ERROR, "(?) IOXCFG1: 0x%x or IOXCFG2: 0x%x is incorrect.\n", Ioxcfg1, Ioxcfg2));
    IoWrite8(HSIOX_COMMAND_STATUS, COMMAND_RESET);
    IoWrite8(HSIOX_IOXCFG1, IOXCFG1_VALUE);
    IoWrite8(HSIOX_IOXCFG2, IOXCFG2_VALUE);
  }

  IoWrite8(HSIOX_START, START_VALUE);
  IoWrite8(HSIOX_PORT_ADDRESS_LOW, Low);
  IoWrite8(HSIOX_COMMAND_STATUS, COMMAND_SCAN);
  IoWrite8(HSIOX_PORT_ADDRESS_HIGH, High | PORT_ADDRESS_HIGH_SELECT);

  UINT32 LoopCount = 0;
  // The mask is 0xC1 and the expected value 0x80: bit 7 must be set while bits 6 and 0 are clear.
  if (!PollStatus(STATUS_SCAN_READY_1 | STATUS_WRITE_PORT_PENDING | STATUS_BIT0,
                  STATUS_SCAN_READY_1, &LoopCount)) {
    DEBUG((DEBUG_VERBOSE, "(?) HSIOX SCAN_RDY timeout.\n"));
  }

  IoWrite8(HSIOX_COMMAND_STATUS, COMMAND_SCAN_READ);

  // Here bit 4 must be set with bit 0 clear. PollStatus zeroes LoopCount first, so the report
  // below counts this wait alone.
  if (!PollStatus(STATUS_SCAN_READY_2 | STATUS_BIT0, STATUS_SCAN_READY_2, &LoopCount)) {
    DEBUG((DEBUG_VERBOSE, "(?) HSIOX SCAN_RDY timeout.\n"));
  }
  if (LoopCount > HSIOX_LOOP_REPORT) {
    DEBUG((DEBUG_VERBOSE, "(!) LoopCount 2 = %d\n", LoopCount));
  }

  // The 32-bit read returns all four lanes, lowest port in the lowest byte. For port 9, lane 1,
  // data 0x0000E000 shifts right by 8 to give 0xE0.
  UINT32 Data = IoRead32(HSIOX_DATA);
  *Result = static_cast<UINT8>((Data >> (8 * Lane)) & 0xFF);

  // Restored only after the last expander access, so the handshake and data read run entirely with
  // the enable bit cleared.
  if (SmiSaved) {
    RestoreSmiEnable(SmiEnable);
  }
  DEBUG((DEBUG_VERBOSE, "(!) HsioxReadPortByte(0x%.4X) = 0x%02X\n", Port, *Result));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadSmiEnable(UINT8* Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = IoRead8(SMI_ENABLE_PORT);
  return EFI_SUCCESS;
}

// Clears bit 0 alone and writes the other bits back as read. The old value is not returned, so
// callers must take it with ReadSmiEnable beforehand.
EFI_STATUS EFIAPI DisableGlobalSmi(VOID) {
  UINT8 Value = IoRead8(SMI_ENABLE_PORT);
  IoWrite8(SMI_ENABLE_PORT, static_cast<UINT8>(Value & ~GLOBAL_SMI_ENABLE));
  return EFI_SUCCESS;
}

// Writes the whole saved byte instead of setting bit 0, so global SMIs that were already disabled
// stay disabled.
EFI_STATUS EFIAPI RestoreSmiEnable(UINT8 Value) {
  IoWrite8(SMI_ENABLE_PORT, Value);
  return EFI_SUCCESS;
}
}
