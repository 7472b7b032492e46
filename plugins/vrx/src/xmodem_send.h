// XMODEM-CRC sender for the boot monitor of X-family gateways: 133-byte
// blocks (SOH, n, 255 - n, 128 data bytes, CRC-16/XMODEM high byte first).
// The monitor takes block 0 first; that block is padded with zero bytes,
// every later one with 0x1A.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/line_time.h"
#include "ser.h"

namespace zym::vrx {

constexpr uint8_t kSOH = 0x01;
constexpr uint8_t kEOT = 0x04;
constexpr uint8_t kACK = 0x06;
constexpr uint8_t kNAK = 0x15;
constexpr uint8_t kCAN = 0x18;
constexpr uint8_t kCRequest = 'C';

constexpr size_t kXmodemData = 128;
constexpr size_t kXmodemBlock = 133;

enum XmodemResult : int {
  XmodemDone = 0,          // sent, EOT acknowledged
  XmodemTooManyErrors = 1, // ten errors on one block or on the EOT
  XmodemCancelled = 2,     // the receiver sent two CANs
  XmodemNoRequest = 4,     // no "C" within 30 attempts
  XmodemPortLost = 5,      // the port went away during the transfer
  XmodemAmbiguousEnd = 6,  // the EOT's answer came with a refusal right behind or before it
  XmodemFileError = 13,    // the file cannot be opened or read
};

// How long one block or the EOT waits for its answer; each time-out counts as
// one error and sends the block (or the EOT) again. The boot monitor gives up
// after as long without a block, so no wait for an answer grows past it.
constexpr uint32_t kAnswerTimeoutMs = 10000;
// Attempts, one second apart, to see the receiver's "C".
constexpr unsigned kRequestAttempts = 30;
constexpr unsigned kMaxErrors = 10;
// A block and its answer on the line at 57600 baud, 8N1.
constexpr uint32_t kLineMs = zym::lineTimeMs(kXmodemBlock + 1, 57600);
// How long the sender reads on after the EOT's answer for another one right
// behind it: a few byte times and a margin a busy machine keeps.
constexpr uint32_t kReadOnMs = 100;
constexpr uint32_t kReadOnAfterNakMs = 1000;

using XmodemBlock = std::array<uint8_t, kXmodemBlock>;

// One block numbered n holding data (at most 128 bytes), the rest pad.
XmodemBlock MakeXmodemBlock(uint8_t n, std::span<const uint8_t> data, uint8_t pad);

// Sends the file at path over line; blocks until the transfer ends. Sleeps
// and time-outs go through zym::clock(). after (optional) receives what the
// receiver sent behind the EOT's answer, read while the sender made sure no
// other answer followed it.
XmodemResult XmodemSendFile(SerialLine& line, const std::string& path, std::vector<uint8_t>* after = nullptr);

}  // namespace zym::vrx
