/*
 * Sends files over the serial line in numbered blocks, each repeated until the receiver
 * acknowledges it or the tries run out. One entry point sends a single file to its end, the other
 * a batch in which a block 0 announces each file. Both wait for the receiver's start byte, which
 * picks CRC or checksum for the blocks that follow, then send the data and an EOT. One BlockSender
 * carries that choice, the packet buffer, the progress and the failure text through the steps.
 * Each step returns a Result, and the first that is not kOk skips the remaining steps and goes to
 * ReportFailure.
 */
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "serial/driver.h"
#include "transfer/batch_names.h"
#include "transfer/block_protocol.h"
#include "transfer/crc.h"
#include "transfer/line_wait.h"
#include "transfer/progress.h"
#include "transfer/transfer_state.h"
#include "transfer/ymodem.h"

namespace quorvel {

using namespace xmodem;
using namespace blocks;

// Five CANs, so that a receiver that wants two in a row still gets a pair when noise spoils one of
// them.
void SendCancel(Program& p) {
  const std::array<std::uint8_t, 5> cancel{kCan, kCan, kCan, kCan, kCan};
  SendBytes(p, cancel);
}

namespace {

// kFailed goes with a reason in BlockSender::failure, which ReportFailure prints; code that
// returns it must set that text first. The other ends have a message of their own.
enum class Result { kOk, kFailed, kCancelled, kAborted, kCarrierLost };

struct BlockSender {
  explicit BlockSender(Program& program) : p(program), line(program), progress(program) {}
  Program& p;
  LineWait line;
  TransferProgress progress;
  bool crc = true;
  std::array<std::uint8_t, k1kCrcPacketLength> packet{};
  std::string failure;  // why the send failed, for the outcome
};

// A wait's end other than a byte, as a result.
Result Ended(LineWaitResult r) {
  // Callers deal with kTimedOut before they come here; it would pass for a lost carrier.
  return r == LineWaitResult::kAborted ? Result::kAborted : Result::kCarrierLost;
}

// Two CANs in a row cancel: a single one may be noise.
bool SecondCan(BlockSender& s) {
  std::uint8_t b = 0;
  // The byte read here is used up even when it is not a CAN; the caller then goes on waiting as if
  // neither had come.
  return s.line.Next(1000, b) == LineWaitResult::kByte && b == kCan;
}

// The receiver's start: 'C' for CRC, NAK for checksums.
Result AwaitStart(BlockSender& s, std::uint64_t timeoutMs) {
  pc::Machine& m = s.p.pc.machine;
  // The deadline is fixed once and each wait gets just the time left, so noise on the line cannot
  // stretch the total.
  const std::uint64_t deadline = m.clock.SteadyMs() + timeoutMs;
  for (;;) {
    const std::uint64_t now = m.clock.SteadyMs();
    if (now >= deadline) {
      s.failure = "No start from the receiver";
      return Result::kFailed;
    }
    std::uint8_t b = 0;
    const LineWaitResult r = s.line.Next(deadline - now, b);
    // Back to the top, where the deadline check sets the failure text.
    if (r == LineWaitResult::kTimedOut) continue;
    if (r != LineWaitResult::kByte) return Ended(r);
    if (b == kCrcStart || b == kNak) {
      s.crc = b == kCrcStart;
      return Result::kOk;
    }
    if (b == kCan && SecondCan(s)) return Result::kCancelled;
  }
}

// The answer to a block or an EOT: ACK, or a request to send it again (NAK, 'C', nothing).
Result AwaitAck(BlockSender& s, bool& acked) {
  pc::Machine& m = s.p.pc.machine;
  const std::uint64_t deadline = m.clock.SteadyMs() + kReplyMs;
  acked = false;
  for (;;) {
    const std::uint64_t now = m.clock.SteadyMs();
    // Silence is no error here: kOk with acked still false makes the caller send again, as a NAK
    // does.
    if (now >= deadline) return Result::kOk;
    std::uint8_t b = 0;
    const LineWaitResult r = s.line.Next(deadline - now, b);
    if (r == LineWaitResult::kTimedOut) return Result::kOk;
    if (r != LineWaitResult::kByte) return Ended(r);
    if (b == kAck) {
      acked = true;
      return Result::kOk;
    }
    if (b == kNak || b == kCrcStart) return Result::kOk;
    if (b == kCan && SecondCan(s)) return Result::kCancelled;
  }
}

void DiscardWaiting(Program& p) {
  std::uint8_t b = 0;
  std::uint16_t got = 0;
  do
    FetchByte(p, b, got);
  while (got);
}

// One block, sent until it is acknowledged. data holds the block's bytes, padded already.
Result SendBlock(BlockSender& s, std::uint8_t number, const std::uint8_t* data, std::size_t size) {
  auto& pk = s.packet;
  pk[0] = size == k1kDataBytes ? kStx : kSoh;
  pk[1] = number;
  // The number goes out with its complement, so that the receiver can tell a damaged one: block 5
  // is sent as 05 FA.
  pk[2] = static_cast<std::uint8_t>(number ^ 0xFF);
  std::copy_n(data, size, pk.begin() + 3);
  std::size_t length = 3 + size;
  if (s.crc) {
    // The CRC is taken over the data and two zero bytes, which must be cleared first because the
    // buffer still holds the previous packet. The CRC then overwrites them, high byte first.
    pk[length] = 0;
    pk[length + 1] = 0;
    const std::uint16_t crc = BlockCrc(std::span(pk).subspan(3, size + 2));
    pk[length++] = static_cast<std::uint8_t>(crc >> 8);
    pk[length++] = static_cast<std::uint8_t>(crc & 0xFF);
  } else {
    pk[length++] = BlockChecksum(std::span(pk).subspan(3, size));
  }
  for (int attempt = 0; attempt < kRetryLimit; ++attempt) {
    if (attempt > 0) s.progress.AddError();
    DiscardWaiting(s.p);  // a late answer to an earlier try must not answer this one
    SendBytes(s.p, std::span(pk).first(length));
    bool acked = false;
    const Result r = AwaitAck(s, acked);
    if (r != Result::kOk) return r;
    if (acked) return Result::kOk;
  }
  s.failure = "Error count exceeded";
  return Result::kFailed;
}

Result SendEot(BlockSender& s) {
  for (int attempt = 0; attempt < kRetryLimit; ++attempt) {
    // An answer left over from the last data block would otherwise pass for the answer to the EOT.
    DiscardWaiting(s.p);
    SendByte(s.p, kEot);
    bool acked = false;
    const Result r = AwaitAck(s, acked);
    if (r != Result::kOk) return r;
    if (acked) return Result::kOk;
  }
  s.failure = "End of file not acknowledged";
  return Result::kFailed;
}

// The file's data from block 1 on. With limit, no more than size bytes are sent (a batch has
// announced the size); without, the file is sent to its end.
Result SendData(BlockSender& s, pc::DosFile& file, std::uint64_t size, bool limit) {
  std::array<std::uint8_t, k1kDataBytes> data{};
  std::uint64_t offset = 0;
  std::uint32_t number = 1;
  for (;;) {
    // Held at 0 once the offset reaches size: without limit a file may turn out longer than size,
    // and the unsigned subtraction would wrap.
    const std::uint64_t left = offset < size ? size - offset : 0;
    if (limit && left == 0) break;
    const std::size_t blockSize = s.crc && left >= kLeastFor1k ? k1kDataBytes : kDataBytes;
    // With limit and 10 bytes left, want is 10 whatever the block size, so bytes added to the file
    // since it was announced are not sent.
    const std::size_t want = limit && left < blockSize ? static_cast<std::size_t>(left) : blockSize;
    const std::size_t n = file.Read(data.data(), want);
    if (n == 0 && !limit) break;
    // In a batch any short read fails, as the receiver has been promised size bytes. Without limit
    // a short read is the normal end, unless it falls before size.
    if (n < want && (limit || offset + n < size)) {
      s.failure = "Cannot read " + file.Path();
      return Result::kFailed;
    }
    // Padding starts at n, so bytes of the previous block that are still in the buffer do not go
    // out behind a short last one.
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(n), data.end(), kPad);
    // The number on the wire is one byte and wraps: block 256 goes out as 0 and block 257 as 1.
    const Result r = SendBlock(s, static_cast<std::uint8_t>(number & 0xFF), data.data(), blockSize);
    if (r != Result::kOk) return r;
    s.progress.AddBlock(n);
    offset += n;
    ++number;
    if (n < blockSize && !limit) break;
  }
  return Result::kOk;
}

// Block 0: the name, a NUL, then the size in decimal, the modification time and the mode in
// octal; NULs after. A long name takes a 1K block.
Result SendHeader(BlockSender& s, const FileToSend* file, const std::string& path) {
  // Left all zero when file is null: a block 0 with an empty name tells the receiver that the
  // batch is over.
  std::array<std::uint8_t, k1kDataBytes> data{};
  std::size_t used = 0;
  if (file != nullptr) {
    struct stat st {};
    const bool statted = stat(path.c_str(), &st) == 0;
    char fields[64];
    // When stat fails the time goes as 0 and the mode as 644; the size comes from the batch list
    // either way.
    std::snprintf(fields, sizeof fields, "%llu %llo %o",
                  static_cast<unsigned long long>(file->size),
                  static_cast<unsigned long long>(statted ? st.st_mtime : 0),
                  statted ? static_cast<unsigned>(st.st_mode & 0777) : 0644u);
    // The cut keeps room for the NUL after the name, the fields and their own NUL, so the copies
    // below stay inside data. With 1024 data bytes the name gets at most 958.
    const std::string name = file->sentName.substr(0, k1kDataBytes - sizeof fields - 2);
    std::copy(name.begin(), name.end(), data.begin());
    used = name.size() + 1;
    const std::string text = fields;
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(used));
    used += text.size() + 1;
  }
  return SendBlock(s, 0, data.data(), used > kDataBytes ? k1kDataBytes : kDataBytes);
}

// The end of a send that did not succeed, told on the screen and to the receiver.
void ReportFailure(BlockSender& s, Result r, const std::string& name) {
  Program& p = s.p;
  switch (r) {
    case Result::kAborted:
      SendCancel(p);
      ShowTransferOutcome(p, "Transfer of " + name + " aborted", true);
      break;
    case Result::kCarrierLost:
      ReportCarrierLost(p);
      break;
    // No CANs here: the receiver has already given up. After a lost carrier there is nobody to
    // tell either.
    case Result::kCancelled:
      ShowTransferOutcome(p, "File transfer canceled by receiver", true);
      break;
    default:
      SendCancel(p);
      ShowTransferOutcome(p, s.failure + ". File transfer canceled by sender", true);
      break;
  }
}

void Holding(Program& p) {
  p.pc.crt.Write("\r\n\n*** Holding for start *** ");
}

bool OpenToSend(Program& p, const std::string& name, pc::DosFile& file) {
  if (p.pc.dos.OpenRead(name, file) == pc::dos::kOk) return true;
  ShowTransferOutcome(p, "Cannot open " + name, true);
  return false;
}

}  // namespace

void Xmodem1kSend(Program& p) {
  const std::string name = p.console.AnswerLine.Str();
  pc::DosFile file;
  if (!OpenToSend(p, name, file)) return;
  std::uint64_t size = 0;
  {
    struct stat st {};
    // The size serves the progress display and the choice of block size. If stat fails it stays 0
    // and the file is still sent to its end.
    if (stat(file.Path().c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  }
  BlockSender s(p);
  Holding(p);
  Result r = AwaitStart(s, kStartMs);
  if (r == Result::kOk) {
    p.pc.crt.WriteLn();
    s.progress.StartFile(name, size, true);
    s.progress.Draw(true);
    r = SendData(s, file, size, false);
    if (r == Result::kOk) r = SendEot(s);
    s.progress.Draw(true);
  }
  if (r != Result::kOk) {
    ReportFailure(s, r, name);
    return;
  }
  ShowTransferOutcome(p,
                      "File sent OK: " + std::to_string(s.progress.Bytes()) + " bytes, " +
                          std::to_string(s.progress.Errors()) + " errors",
                      false);
}

void YmodemSend(Program& p) {
  const std::vector<FileToSend> files = FilesToSend(p, p.console.AnswerLine);
  BlockSender s(p);
  Holding(p);
  std::uint64_t total = 0;
  for (const FileToSend& f : files) {
    pc::DosFile file;
    if (!OpenToSend(p, f.openName, file)) {
      // The receiver is waiting for the next file or the end of the batch, so it has to be told.
      // OpenToSend has already put the reason on the screen.
      SendCancel(p);
      return;
    }
    // The receiver asks for block 0 with 'C', and again for the data after acknowledging it.
    Result r = AwaitStart(s, kStartMs);
    if (r == Result::kOk) {
      if (!s.crc) {
        s.failure = "The receiver asks for checksums";
        r = Result::kFailed;
      } else {
        r = SendHeader(s, &f, file.Path());
      }
    }
    if (r == Result::kOk) {
      p.pc.crt.WriteLn();
      s.progress.StartFile(f.sentName, f.size, true);
      s.progress.Draw(true);
      // As long as SendBlock waits in all for a block's answer: kRetryLimit tries of kReplyMs
      // each.
      r = AwaitStart(s, kReplyMs * kRetryLimit);
    }
    if (r == Result::kOk) r = SendData(s, file, f.size, true);
    if (r == Result::kOk) r = SendEot(s);
    s.progress.Draw(true);
    if (r != Result::kOk) {
      ReportFailure(s, r, f.sentName);
      return;
    }
    total += f.size;
  }
  // After the last EOT the receiver asks for another block 0, and gets the empty one.
  Result r = AwaitStart(s, kReplyMs * kRetryLimit);
  if (r == Result::kOk) r = SendHeader(s, nullptr, {});
  if (r != Result::kOk) {
    ReportFailure(s, r, "the batch");
    return;
  }
  ShowTransferOutcome(p,
                      std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
                          " sent OK: " + std::to_string(total) + " bytes",
                      false);
}

}  // namespace quorvel
