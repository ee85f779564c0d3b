// The program-wide state of the file transfers: the block check in use and the block buffer
// that the XMODEM send and receive share as scratch.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/control_codes.h"

namespace quorvel {

namespace xmodem {
constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;  // begins a block of 1024 data bytes
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = kCancel;
constexpr std::uint8_t kCrcStart = 'C';  // a receiver asks for CRC blocks with it

constexpr std::size_t kDataBytes = 128;
constexpr std::size_t kChecksumPacketLength = 132;
constexpr std::size_t kCrcPacketLength = 133;
constexpr std::size_t k1kDataBytes = 1024;
constexpr std::size_t k1kCrcPacketLength = 1029;
constexpr int kPeriodSeconds = 10;
}  // namespace xmodem

struct TransferState {
  bool CrcMode = false;
  // How much of the ZRQINIT's start terminal mode has seen.
  std::uint8_t ZmodemStartMatched = 0;
  // The last ZMODEM session's outcome, as its last line said it.
  std::string ZmodemOutcome;
  // The 128 data bytes and two zero bytes, over which the CRC is computed.
  std::array<std::uint8_t, xmodem::kDataBytes + 2> BlockBuffer{};
};

}  // namespace quorvel
