// The progress of a transfer on the screen: one line rewritten in place (bytes, blocks, rate,
// errors, and for a known size the share done and the time left), and the outcome at the end,
// on that line and on the message line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

struct Program;

class TransferProgress {
 public:
  explicit TransferProgress(Program& p);
  // A new file: its name and size (size unknown: known false). The counts start again.
  void StartFile(std::string_view name, std::uint64_t size, bool known);
  void AddBlock(std::uint64_t bytes);
  void AddError();
  // Redraws the line, at most a few times a second unless forced.
  void Draw(bool force = false);
  // The line as it would be drawn now.
  std::string Line() const;

  std::uint64_t Bytes() const { return bytes_; }
  std::uint32_t Blocks() const { return blocks_; }
  std::uint32_t Errors() const { return errors_; }

 private:
  Program& p_;
  std::string name_;
  std::uint64_t size_ = 0;
  bool known_ = false;
  std::uint64_t bytes_ = 0;
  std::uint32_t blocks_ = 0;
  std::uint32_t errors_ = 0;
  std::uint64_t startMs_ = 0;
  std::uint64_t drawnMs_ = 0;
  bool drawn_ = false;
};

// The end of a transfer: the text on a line of its own at the cursor, and on the message line.
// A failure rings the bell there and sets TimeoutFlag, which scripts and command files test.
void ShowTransferOutcome(Program& p, std::string_view text, bool failed);

}  // namespace quorvel
