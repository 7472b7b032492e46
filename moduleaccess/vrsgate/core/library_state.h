// What the gateway library keeps for the whole process: the request and reply
// buffers that all handles share, the settings the dialog's OK leaves for
// later selections, and the smallest gateway time-out.
//
// One mutex guards all of it. It is held for one gateway exchange or one look
// at the settings, never across a modal dialog.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/answer_ledger.h"

namespace zym::vrsgate {

// Request: 8 header bytes, at most 592 bytes of command data, the CRC.
inline constexpr size_t kRequestMax = 8 + 592 + 2;
// Reply: at most 600 bytes, CRC included.
inline constexpr size_t kReplyMax = 600;

struct GatewayDefaults {
  uint16_t slot = 1;
  uint16_t timeout = 0;  // 0: take slot and time-out from the path's configuration
};

// No reply wait and no wait for an owed reply grows past twice the wait the
// gateway's own time-out gives the request at hand. The gateway answers
// within that time-out (it gives up on its module and says so), so a link
// that would need more has a fault, not a pace: a resend or the wait before
// the next request deals with it.
inline constexpr uint32_t kLedgerCeilingFactor = 2;

// What one handle's gateway line still owes and what has arrived on it but
// is not yet judged. Handles are laid out for callers, so this lives here,
// keyed by the handle, from its open to its destruction.
struct LinkState {
  AnswerLedger ledger{0, kLedgerCeilingFactor};
  // Bytes read from the line and not yet taken apart into replies.
  std::vector<uint8_t> received;
  // Replies that were written off as never coming: while any may still come,
  // a reply is taken only when nothing follows right behind it.
  unsigned writtenOff = 0;
};

struct LibraryState {
  std::mutex mutex;
  std::array<uint8_t, kRequestMax> request{};
  std::array<uint8_t, kReplyMax> reply{};
  GatewayDefaults defaults;
  uint16_t minTimeout = 0;
  std::map<const void*, LinkState> links;
};

LibraryState& libraryState();

// Back to the state of a freshly loaded library (tests of the core).
void resetLibraryState();

}  // namespace zym::vrsgate
