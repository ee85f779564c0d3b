// The command-file input stream: a file read in 128-byte blocks, split into lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "pc/dos.h"

namespace quorvel {

constexpr std::size_t kCommandBlockSize = 128;

// A file read block by block; the command file and every script file have one each.
struct BlockReader {
  pc::DosFile file;
  std::array<std::uint8_t, kCommandBlockSize> block{};
  std::uint16_t position = 0;  // next unread byte of the block, 0..128
  std::uint16_t lineStart = 0;
  std::uint16_t records = 0;  // records delivered by the last block read
  bool lineCut = false;       // the last line read was longer than a text, and was cut
  // The file offset of the block in the buffer: with position, where the next line starts.
  // Wide, so that a jump to a line anywhere in a long script lands where it should.
  std::uint64_t blockStart = 0;
};

struct CommandFileState {
  BlockReader reader;
  bool CommandFileEnded = false;
  LineText PendingLine;
  // The files (their canonical paths) that X has left since the last menu command of another
  // kind: one of them started again would go round for ever, doing nothing.
  std::vector<std::string> StartedWithoutStep;
};

}  // namespace quorvel
