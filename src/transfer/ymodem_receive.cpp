/*
 * Receives a batch of files, each as block 0 with its name followed by numbered data blocks with
 * CRC. YmodemReceive calls ReceiveFile until it gives anything but kOk; ReceiveFile reads the
 * header, creates the file, takes the data and closes it. ReadBlock alone takes blocks off the
 * line and reports a Block, which ReadHeader and ReadData answer with ACK, NAK or 'C' and turn
 * into a Result. One Receiver is shared by all steps and holds the last packet, the totals and the
 * failure text, which has to be set before kFailed is returned.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <string>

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

namespace {

// Asking for block 0: 'C' every few seconds, the first file's for a minute.
constexpr std::uint64_t kAskMs = 5'000;
constexpr int kFirstAsks = 12;
constexpr int kLaterAsks = 6;

// What one read of the line brought; Result below is how a whole step ended.
enum class Block { kData, kEot, kCancelled, kTimedOut, kBad, kAborted, kCarrierLost };
enum class Result { kOk, kFailed, kCancelled, kAborted, kCarrierLost, kEndOfBatch };

struct Receiver {
  explicit Receiver(Program& program) : p(program), line(program), progress(program) {}
  Program& p;
  LineWait line;
  TransferProgress progress;
  std::array<std::uint8_t, k1kCrcPacketLength> packet{};
  std::uint8_t number = 0;    // of the block just read
  std::size_t dataBytes = 0;  // of the block just read
  // YmodemReceive shows this text when the batch ends in kFailed, so each path to that result
  // fills it first.
  std::string failure;
  int filesReceived = 0;
  std::uint64_t bytesReceived = 0;
};

// Anything but kAborted becomes kCarrierLost, so callers must deal with kByte and kTimedOut before
// they come here.
Block Ended(LineWaitResult r) {
  return r == LineWaitResult::kAborted ? Block::kAborted : Block::kCarrierLost;
}

// The next block, EOT or cancel. A block cut off, or one whose header or CRC is wrong, is
// kBad; bytes before a block's first byte are passed over.
Block ReadBlock(Receiver& r, std::uint64_t timeoutMs) {
  pc::Machine& m = r.p.pc.machine;
  // One deadline covers the whole wait for a first byte, so stray bytes cannot prolong it. The
  // test against now also keeps the unsigned deadline - now from wrapping.
  const std::uint64_t deadline = m.clock.SteadyMs() + timeoutMs;
  std::uint8_t b = 0;
  for (;;) {
    const std::uint64_t now = m.clock.SteadyMs();
    if (now >= deadline) return Block::kTimedOut;
    const LineWaitResult w = r.line.Next(deadline - now, b);
    if (w == LineWaitResult::kTimedOut) return Block::kTimedOut;
    if (w != LineWaitResult::kByte) return Ended(w);
    if (b == kSoh || b == kStx) break;
    if (b == kEot) return Block::kEot;
    // A lone CAN may be a damaged byte: only a second one as the next byte, within a second,
    // cancels.
    if (b == kCan) {
      std::uint8_t next = 0;
      const LineWaitResult w2 = r.line.Next(1000, next);
      if (w2 == LineWaitResult::kByte && next == kCan) return Block::kCancelled;
      if (w2 == LineWaitResult::kAborted || w2 == LineWaitResult::kCarrierLost) return Ended(w2);
    }
  }
  r.packet[0] = b;
  r.dataBytes = b == kStx ? k1kDataBytes : kDataBytes;
  // Three header bytes, the data and two CRC bytes: 133 for SOH, 1029 for STX.
  const std::size_t length = 3 + r.dataBytes + 2;
  for (std::size_t i = 1; i < length; ++i) {
    const LineWaitResult w = r.line.Next(kByteMs, r.packet[i]);
    if (w == LineWaitResult::kTimedOut) return Block::kBad;
    if (w != LineWaitResult::kByte) return Ended(w);
  }
  // The third byte is the complement of the number: block 5 comes as 5, 250.
  if (r.packet[2] != static_cast<std::uint8_t>(r.packet[1] ^ 0xFF)) return Block::kBad;
  // Running the CRC over the data and its own two CRC bytes leaves 0 when nothing was damaged.
  if (BlockCrc(std::span(r.packet).subspan(3, r.dataBytes + 2)) != 0) return Block::kBad;
  r.number = r.packet[1];
  return Block::kData;
}

// After a bad block: the rest of what the sender sent is let pass, then the request.
Result AskAgain(Receiver& r, std::uint8_t request) {
  const LineWaitResult w = r.line.Purge(kPurgeQuietMs);
  if (w == LineWaitResult::kAborted) return Result::kAborted;
  if (w == LineWaitResult::kCarrierLost) return Result::kCarrierLost;
  SendByte(r.p, request);
  return Result::kOk;
}

// Timeouts and bad blocks would become kFailed with no text in failure, so callers handle those
// themselves.
Result FromBlock(Block b) {
  switch (b) {
    case Block::kAborted:
      return Result::kAborted;
    case Block::kCarrierLost:
      return Result::kCarrierLost;
    case Block::kCancelled:
      return Result::kCancelled;
    default:
      return Result::kFailed;
  }
}

// Block 0 of the next file, asked for with 'C'. Fills header.
Result ReadHeader(Receiver& r, BatchHeader& header) {
  const int asks = r.filesReceived == 0 ? kFirstAsks : kLaterAsks;
  int bad = 0;
  SendByte(r.p, kCrcStart);
  // The request above counts as the first. With 12 asks, the first 11 timeouts send another 'C'
  // and the twelfth gives up.
  for (int ask = 1;;) {
    const Block b = ReadBlock(r, kAskMs);
    if (b == Block::kData && r.number == 0) {
      if (ParseBatchHeader(std::span(r.packet).subspan(3, r.dataBytes), header)) return Result::kOk;
      r.failure = "Bad file header";
      return Result::kFailed;
    }
    if (b == Block::kEot) {
      SendByte(r.p, kAck);  // our ACK of the last file's end was lost
      continue;
    }
    if (b == Block::kTimedOut) {
      if (++ask > asks) {
        r.failure = r.filesReceived == 0 ? "No start from the sender" : "No file header";
        return Result::kFailed;
      }
      SendByte(r.p, kCrcStart);
      continue;
    }
    if (b == Block::kData || b == Block::kBad) {
      r.progress.AddError();
      if (++bad >= kRetryLimit) {
        r.failure = "Error count exceeded";
        return Result::kFailed;
      }
      // At the very start a NAK could be read as a request for checksum blocks, which ReadBlock
      // does not take, so the first bad block is answered with 'C'.
      const Result a = AskAgain(r, bad == 1 && r.filesReceived == 0 ? kCrcStart : kNak);
      if (a != Result::kOk) return a;
      continue;
    }
    return FromBlock(b);
  }
}

void SetModified(const std::string& path, std::int64_t seconds) {
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The blocks of one file, from block 1 to the EOT (sent twice, the first NAKed).
Result ReadData(Receiver& r, const BatchHeader& header, pc::DosFile& file) {
  std::uint8_t expected = 1;
  std::uint64_t written = 0;
  int errors = 0;
  bool firstEot = false;
  bool started = false;
  for (;;) {
    const Block b = ReadBlock(r, kReplyMs);
    if (b == Block::kEot) {
      if (!firstEot) {
        firstEot = true;
        SendByte(r.p, kNak);  // an EOT said twice is the end, not a damaged byte
        continue;
      }
      // After the ACK the sender is done with this file and will not repeat it, so the data has to
      // be flushed first.
      if (!file.Flush()) {
        r.failure = "Cannot write " + file.Path();
        return Result::kFailed;
      }
      SendByte(r.p, kAck);
      if (header.sizeKnown && written < header.size) {
        r.failure = "Shorter than its header says (" + std::to_string(written) + " of " +
                    std::to_string(header.size) + " bytes)";
        return Result::kFailed;
      }
      r.bytesReceived += written;
      return Result::kOk;
    }
    // Whatever comes between two EOTs cancels the first, so only two in succession end the file.
    firstEot = false;
    if (b == Block::kData && r.number == expected) {
      started = true;
      // The last block is padded, and a known size cuts the padding off. For 1500 bytes in 1K
      // blocks, the first keeps 1024 and the second min(1024, 1500 - 1024) = 476. written never
      // passes the size, so the subtraction cannot wrap; once the size is reached, keep is 0 and
      // blocks are only acknowledged.
      std::size_t keep = r.dataBytes;
      if (header.sizeKnown)
        keep = static_cast<std::size_t>(std::min<std::uint64_t>(keep, header.size - written));
      if (keep > 0 &&
          !file.Write(std::string_view(reinterpret_cast<const char*>(r.packet.data() + 3), keep))) {
        r.failure = "Cannot write " + file.Path();
        return Result::kFailed;
      }
      written += keep;
      r.progress.AddBlock(keep);
      // Wraps from 255 to 0, as the number on the line does.
      ++expected;
      errors = 0;
      SendByte(r.p, kAck);
      continue;
    }
    // The cast makes the block before 0 number 255. While block 1 is still due, this also matches
    // a repeated block 0.
    if (b == Block::kData && r.number == static_cast<std::uint8_t>(expected - 1)) {
      SendByte(r.p, kAck);  // the sender did not get our ACK: the block is here already
      continue;
    }
    // A sound block with any other number means that the two ends are out of step, and a NAK only
    // brings the same block again.
    if (b == Block::kData) {
      r.failure = "Block " + std::to_string(r.number) + " came where " + std::to_string(expected) +
                  " was due";
      return Result::kFailed;
    }
    if (b != Block::kBad && b != Block::kTimedOut) return FromBlock(b);
    r.progress.AddError();
    if (++errors >= kRetryLimit) {
      r.failure = b == Block::kTimedOut
                      ? "No data for " + std::to_string(kReplyMs / 1000) + " seconds"
                      : "Error count exceeded";
      return Result::kFailed;
    }
    // Until block 1 has arrived the sender may still be waiting for the 'C' that starts the data;
    // after that, NAK asks for a repeat.
    const Result a = AskAgain(r, started ? kNak : kCrcStart);
    if (a != Result::kOk) return a;
  }
}

// One file of the batch, or the batch's end.
Result ReceiveFile(Receiver& r) {
  Program& p = r.p;
  pc::Crt& crt = p.pc.crt;
  BatchHeader header;
  Result res = ReadHeader(r, header);
  if (res != Result::kOk) return res;
  if (header.endOfBatch) {
    SendByte(p, kAck);
    return Result::kEndOfBatch;
  }
  const std::string wanted = SanitisedName(header.name);
  pc::DosFile file;
  std::string made;
  std::string error;
  if (!CreateReceivedFile(p, wanted, file, made, error)) {
    r.failure = error;
    return Result::kFailed;
  }
  if (crt.WhereX() > 1) crt.WriteLn();
  // If made equals wanted, the sanitising changed the name; otherwise creating the file did.
  if (made != header.name) {
    crt.WriteLn(made == wanted ? "Receiving " + made + " (sent as a name that is not safe here)"
                               : "Receiving " + made + " (" + wanted + " exists already)");
  }
  r.progress.StartFile(made, header.size, header.sizeKnown);
  r.progress.Draw(true);
  // Block 0 is acknowledged only once the file exists; the 'C' then asks for block 1.
  SendByte(p, kAck);
  SendByte(p, kCrcStart);
  res = ReadData(r, header, file);
  r.progress.Draw(true);
  // The file is closed after a failure too, but a failed close counts only if all else went well,
  // so that the first cause is kept.
  const bool closed = file.Close();
  if (res == Result::kOk && !closed) {
    r.failure = "Cannot write " + made;
    res = Result::kFailed;
  }
  if (res != Result::kOk) {
    r.failure = made + ": " + r.failure;
    return res;
  }
  // Done after the close, since a later write would replace the time.
  if (header.timeKnown) SetModified(file.Path(), header.modified);
  ++r.filesReceived;
  crt.WriteLn();
  crt.WriteLn(made + ": " + std::to_string(r.progress.Bytes()) + " bytes received");
  return Result::kOk;
}

}  // namespace

// For "a.txt", NUL, "1500 14" this gives size 1500 and time 12, which is octal 14. A missing or
// unreadable size or time leaves its flag false and is no error.
bool ParseBatchHeader(std::span<const std::uint8_t> data, BatchHeader& header) {
  header = BatchHeader{};
  if (data.empty() || data[0] == 0) {
    header.endOfBatch = true;
    return true;
  }
  std::size_t i = 0;
  while (i < data.size() && data[i] != 0)
    ++i;
  if (i == data.size()) return false;
  header.name.assign(reinterpret_cast<const char*>(data.data()), i);
  ++i;
  // The size in decimal, then the time in octal; either may be missing.
  auto number = [&](unsigned base, std::uint64_t& value) {
    while (i < data.size() && data[i] == ' ')
      ++i;
    const std::size_t start = i;
    value = 0;
    // The base limits the digits: in octal, an 8 or 9 ends the number.
    while (i < data.size() && data[i] >= '0' && data[i] < '0' + base) {
      const std::uint64_t digit = data[i] - '0';
      // Tested before multiplying, so value cannot overflow.
      if (value > (UINT64_MAX - digit) / base) return false;  // more than any file holds
      value = value * base + digit;
      ++i;
    }
    return i > start;
  };
  std::uint64_t value = 0;
  if (!number(10, value)) return true;
  header.sizeKnown = true;
  header.size = value;
  // A size that runs into some other character is kept, but what follows is not taken for a time.
  if (i < data.size() && data[i] != ' ' && data[i] != 0) return true;
  if (number(8, value) && value <= static_cast<std::uint64_t>(INT64_MAX)) {
    header.timeKnown = true;
    header.modified = static_cast<std::int64_t>(value);
  }
  return true;
}

void YmodemReceive(Program& p) {
  pc::Crt& crt = p.pc.crt;
  Receiver r(p);
  crt.WriteLn("*** Holding for start *** ");
  Result res = Result::kOk;
  while ((res = ReceiveFile(r)) == Result::kOk) {
  }
  switch (res) {
    case Result::kEndOfBatch:
      ShowTransferOutcome(p,
                          std::to_string(r.filesReceived) +
                              (r.filesReceived == 1 ? " file" : " files") +
                              " received OK: " + std::to_string(r.bytesReceived) + " bytes",
                          false);
      break;
    case Result::kAborted:
      // The sender is told to stop when this end gives up; after its own cancel or a lost carrier
      // nothing is sent.
      SendCancel(p);
      ShowTransferOutcome(p, "Receive aborted", true);
      break;
    case Result::kCarrierLost:
      ReportCarrierLost(p);
      break;
    case Result::kCancelled:
      ShowTransferOutcome(p, "Transfer cancel by sender.", true);
      break;
    default:
      SendCancel(p);
      ShowTransferOutcome(p, r.failure + ". Aborting", true);
      break;
  }
}

}  // namespace quorvel
