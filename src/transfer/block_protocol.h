// What the XMODEM-1K and YMODEM sends and the YMODEM receive share: the limits, the padding
// and the cancel they send.
#pragma once

#include <cstdint>

#include "base/control_codes.h"

namespace quorvel {

struct Program;

namespace blocks {
constexpr int kRetryLimit = 10;               // tries at one block, or one EOT
constexpr std::uint64_t kReplyMs = 10'000;    // for an answer to a block
constexpr std::uint64_t kStartMs = 60'000;    // for a receiver to ask for the first block
constexpr std::uint64_t kByteMs = 2'000;      // between two bytes of a block
constexpr std::uint64_t kPurgeQuietMs = 150;  // the line quiet before a NAK asks again
constexpr std::uint8_t kPad = kCtrlZ;         // fills the last block, as senders do
// More than 896 bytes to go: a 1K block; fewer go in 128-byte blocks, with less padding.
constexpr std::uint64_t kLeastFor1k = 1024 - 128 + 1;
}  // namespace blocks

// Tells the far end that the transfer is off: CAN five times, as receivers require two or more.
void SendCancel(Program& p);

}  // namespace quorvel
