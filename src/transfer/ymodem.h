// XMODEM-1K and YMODEM batches: 1024-byte blocks with CRC, and block 0 naming each file.
#pragma once

namespace quorvel {

struct Program;

// Sends the file AnswerLine names in 1K blocks with CRC (128-byte blocks where the end of the
// file would otherwise be mostly padding; 128-byte checksum blocks to a receiver that asks for
// checksums).
void Xmodem1kSend(Program& p);
// Sends the files AnswerLine names (names or a wildcard pattern) as one YMODEM batch.
void YmodemSend(Program& p);
// Receives a YMODEM batch into the current directory.
void YmodemReceive(Program& p);

}  // namespace quorvel

#include <cstdint>
#include <span>
#include <string>

namespace quorvel {

// What block 0 of a YMODEM batch says: the name, then optionally the size (decimal) and the
// modification time (octal seconds since 1970). An empty name ends the batch.
struct BatchHeader {
  bool endOfBatch = false;
  std::string name;  // as sent: sanitise it before use
  bool sizeKnown = false;
  std::uint64_t size = 0;
  bool timeKnown = false;
  std::int64_t modified = 0;
};
// False for a block 0 that names a file but whose name is not ended by a NUL.
bool ParseBatchHeader(std::span<const std::uint8_t> data, BatchHeader& header);

}  // namespace quorvel
