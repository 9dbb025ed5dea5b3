// Topology queries over KTI host-data block 1: socket presence, HBM and chop.
#include "Library/ByteImageLib.h"
#include "Library/DebugLib.h"
#include "Library/KtiApiLib.h"
#include "Library/SystemInfoLib.h"
#include "Library/UpiHostDataLib.h"
#include "Protocol/KtiHostData.h"

namespace {
// Block 1, or null when no host data was published (every query then answers "none").
const UINT8* HostBlock1() {
  return static_cast<const UINT8*>(GetKtiHostData(1));
}
} // namespace

extern "C" {

BOOLEAN EFIAPI IsSocketPresent(UINT8 Socket) {
  const UINT8* Block = HostBlock1();
  if (Block == nullptr) {
    return FALSE;
  }
  UINT32 Mask = ReadUnaligned32(Block + KTI_SOCKET_PRESENCE_OFFSET);
  // Each socket has one bit: socket 2 tests mask 0x4. The remainder keeps the shift below 32, so
  // socket 33 would test bit 1.
  return (Mask & (1U << (Socket % 32))) != 0;
}

// Asks IsSocketPresent for each socket below KTI_MAX_SOCKET, so the count is 0 when there is no
// host data.
UINT8 EFIAPI CountPresentSockets(VOID) {
  UINT8 Count = 0;
  for (UINT8 Socket = 0; Socket < KTI_MAX_SOCKET; Socket++) {
    if (IsSocketPresent(Socket)) {
      Count++;
    }
  }
  return Count;
}

// Socket records lie at a fixed stride from the start of the block. A missing block, a socket out
// of range or a validity byte other than 1 asserts and returns KTI_CHOP_UNKNOWN.
UINT8 EFIAPI GetSocketChop(UINT8 Socket) {
  const UINT8* Block = HostBlock1();
  if (Block != nullptr && Socket < KTI_MAX_SOCKET) {
    const UINT8* Record = Block + KTI_SOCKET_RECORD_SIZE * Socket;
    if (Record[KTI_SOCKET_CHOP_VALID_OFFSET] == 1) {
      return Record[KTI_SOCKET_CHOP_OFFSET];
    }
  }
  ASSERT(FALSE);
  return KTI_CHOP_UNKNOWN;
}

// Returns the validity byte as stored, or 0 when there is no block or the boot socket is out of
// range; on 0, GetChop turns to the hardware register.
UINT8 EFIAPI IsBootSocketChopValid(VOID) {
  const UINT8* Block = HostBlock1();
  UINT8 Socket = GetBootSocketId();
  if (Block == nullptr || Socket >= KTI_MAX_SOCKET) {
    return 0;
  }
  return Block[KTI_SOCKET_RECORD_SIZE * Socket + KTI_SOCKET_CHOP_VALID_OFFSET];
}

UINT8 EFIAPI IsHbmPresent(VOID) {
  const UINT8* Block = HostBlock1();
  return Block != nullptr ? Block[KTI_HBM_PRESENT_OFFSET] : 0;
}

VOID EFIAPI GetDieCounts(UINT32 RegisterValue, UINT8* TotCmpDie, UINT8* TotIoDie) {
  ASSERT(TotCmpDie != NULL);
  ASSERT(TotIoDie != NULL);
  if (TotCmpDie != nullptr) {
    *TotCmpDie = 0;
  }
  if (TotIoDie != nullptr) {
    *TotIoDie = 0;
  }
}

UINT8 EFIAPI DecodeChop(UINT32 RegisterValue, UINT8 TotCmpDie, UINT8 TotIoDie) {
  // Takes bits 6 and 7, so the result lies between 0 and 3: a register value of 0x80 gives 2.
  return static_cast<UINT8>((RegisterValue >> 6) & 3);
}
}
