/*
 * Keeps the counts of a running transfer and shows them on one screen line, then reports how it
 * ended. StartFile resets the counts and the clock that the rate is measured from, so it comes
 * before the blocks and errors of each file. Each of those updates a count and asks for a redraw,
 * which may be skipped, but the count is kept and shows in the next one.
 */
#include "transfer/progress.h"

#include <cstdio>

#include "app/messages.h"
#include "app/program.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kRedrawMs = 250;

std::string Amount(std::uint64_t bytes) {
  char text[32];
  // The unit changes at ten of the next one: 10239 gives "10239 B", 10240 gives "10.0 KiB".
  if (bytes < 10 * 1024)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 10ull * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  return text;
}

// Hours appear only when needed: 3725 gives "1:02:05", 59 gives "0:59".
std::string Duration(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  return text;
}

}  // namespace

TransferProgress::TransferProgress(Program& p) : p_(p) {}

void TransferProgress::StartFile(std::string_view name, std::uint64_t size, bool known) {
  name_ = std::string(name.substr(0, 24));
  size_ = size;
  known_ = known;
  bytes_ = 0;
  blocks_ = 0;
  errors_ = 0;
  startMs_ = p_.pc.machine.clock.SteadyMs();
  // Lets the new file's first Draw through, however recent the last one was.
  drawn_ = false;
}

void TransferProgress::AddBlock(std::uint64_t bytes) {
  bytes_ += bytes;
  ++blocks_;
  Draw();
}

void TransferProgress::AddError() {
  ++errors_;
  Draw();
}

std::string TransferProgress::Line() const {
  const std::uint64_t elapsedMs = p_.pc.machine.clock.SteadyMs() - startMs_;
  // Bytes per second from milliseconds. With 2048 of 4096 bytes after 4000 ms the rate is 512, so
  // the line shows 50% and "0:04 left". A rate of 0 leaves the time out, which avoids dividing by
  // it.
  const double rate =
      elapsedMs == 0 ? 0 : static_cast<double>(bytes_) * 1000 / static_cast<double>(elapsedMs);
  std::string line = name_ + "  " + Amount(bytes_) + "  block " + std::to_string(blocks_) + "  " +
                     Amount(static_cast<std::uint64_t>(rate)) + "/s  " + std::to_string(errors_) +
                     (errors_ == 1 ? " error" : " errors");
  if (known_) {
    // Held at size_, so a count beyond the size cannot pass 100% or wrap the unsigned size_ -
    // done.
    const std::uint64_t done = bytes_ < size_ ? bytes_ : size_;
    const unsigned percent = size_ == 0 ? 100 : static_cast<unsigned>(done * 100 / size_);
    line += "  " + std::to_string(percent) + "%";
    if (rate > 0)
      line += "  " +
              Duration(static_cast<std::uint64_t>(static_cast<double>(size_ - done) / rate)) +
              " left";
  }
  return line;
}

void TransferProgress::Draw(bool force) {
  const std::uint64_t now = p_.pc.machine.clock.SteadyMs();
  if (!force && drawn_ && now - drawnMs_ < kRedrawMs) return;
  drawn_ = true;
  drawnMs_ = now;
  pc::Crt& crt = p_.pc.crt;
  crt.Write('\r');
  const int width = crt.WindowRight() - crt.WindowLeft();  // the last column stays free
  std::string line = Line();
  if (static_cast<int>(line.size()) > width) line.resize(width);
  crt.Write(line);
  // Wipes what a longer earlier line left behind.
  crt.ClrEol();
}

void ShowTransferOutcome(Program& p, std::string_view text, bool failed) {
  pc::Crt& crt = p.pc.crt;
  if (crt.WhereX() > 1) crt.WriteLn();
  if (failed) crt.Write('\a');
  crt.WriteLn(text);
  ShowOutcome(p, text);
  // Set on failure but not cleared on success, so a caller clears it before the transfer starts.
  if (failed) p.flags.TimeoutFlag = true;
}

}  // namespace quorvel
