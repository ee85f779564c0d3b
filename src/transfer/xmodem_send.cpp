#include <filesystem>
#include <string>

#include "app/program.h"
#include "app/system.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "terminal/receive.h"
#include "transfer/carrier.h"
#include "transfer/crc.h"
#include "transfer/xmodem.h"

namespace quorvel {

using namespace xmodem;

namespace {

constexpr int kStartPeriods = 10;
constexpr int kRetryLimit = 12;

enum class Reply { kAnswered, kRepeat, kCancelled, kAborted, kCarrierLost };
enum class Start { kStarted, kTimedOut, kAborted, kCarrierLost };

// One send: the file, the block being offered and its packet.
struct Sender {
  Program& p;
  pc::DosFile file;
  std::string name;
  std::uint16_t recordsRead = 1;
  // The screen counts every block; only the low 8 bits go on the line, so blocks run
  // 1 .. 255, 0, 1 .. The count is wider than 16 bits so that a file past 8 MiB still shows
  // the true block number.
  std::uint32_t blockCounter = 0;
  std::uint64_t bytesRead = 0;
  bool endOfFile = false;
  bool readFailed = false;
  std::array<std::uint8_t, kCrcPacketLength> packet{};
  std::size_t packetLength = kChecksumPacketLength;
};

// Before a packet goes out, whatever waits in the ring is stale: a doubled ACK or one that
// came late would otherwise answer the packet about to be sent, and a block never received
// would count as delivered.
void DiscardStaleReplies(Program& p) {
  std::uint8_t b = 0;
  std::uint16_t got = 0;
  do
    FetchByte(p, b, got);
  while (got);
}

void CancelBoth(Program& p) {
  SendByte(p, kCan);
  SendByte(p, kCan);
}

// A read that came up short before the file's end is a read error, not the end of the data.
bool ShortReadIsAnError(const Sender& s) {
  std::error_code error;
  const auto size = std::filesystem::file_size(s.file.Path(), error);
  return !error && s.bytesRead < size;
}

void BuildBlock(Sender& s) {
  TransferState& x = s.p.transfer;
  if (s.recordsRead == 0) {
    s.endOfFile = true;
    return;
  }
  x.BlockBuffer.fill(0);
  const std::size_t n = s.file.Read(x.BlockBuffer.data(), kDataBytes);
  s.bytesRead += n;
  s.recordsRead = n == kDataBytes ? 1 : 0;
  if (n < kDataBytes && ShortReadIsAnError(s)) {
    s.readFailed = true;
    return;
  }
  ++s.blockCounter;
  const auto number = static_cast<std::uint8_t>(s.blockCounter & 0xFF);
  s.packet[0] = kSoh;
  s.packet[1] = number;
  s.packet[2] = static_cast<std::uint8_t>(number ^ 0xFF);
  std::copy_n(x.BlockBuffer.begin(), kDataBytes, s.packet.begin() + 3);
  if (x.CrcMode) {
    const std::uint16_t crc = BlockCrc(x.BlockBuffer);
    s.packet[131] = static_cast<std::uint8_t>(crc >> 8);
    s.packet[132] = static_cast<std::uint8_t>(crc & 0xFF);
  } else {
    s.packet[131] = BlockChecksum(std::span(x.BlockBuffer).first(kDataBytes));
  }
}

// Ten periods of ten seconds for the receiver's start character.
Start StartWait(Program& p, CarrierWatch& carrier) {
  bool started = false;
  for (int period = 1; period <= kStartPeriods && !started; ++period) {
    ElapsedSeconds(p, true);
    do {
      if (Poll(p)) return Start::kAborted;
      char ch = 0;
      std::uint16_t got = 0;
      ReceiveAndShow(p, ch, got);
      if (!got) {
        if (carrier.Lost()) return Start::kCarrierLost;
        continue;
      }
      const auto c = static_cast<std::uint8_t>(ch);
      if (p.transfer.CrcMode && c == kNak) {
        p.transfer.CrcMode = false;  // the receiver wants checksums
        started = true;
      } else if (p.transfer.CrcMode && c == kCrcStart) {
        started = true;
      } else if (c == kNak) {
        started = true;
      }
    } while (!started && ElapsedSeconds(p, false) < kPeriodSeconds);
  }
  return started ? Start::kStarted : Start::kTimedOut;
}

Reply ReplyWait(Program& p, CarrierWatch& carrier) {
  ElapsedSeconds(p, true);
  for (;;) {
    if (Poll(p)) return Reply::kAborted;
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) {
      if (b == kAck) return Reply::kAnswered;
      if (b == kNak) return Reply::kRepeat;
      if (b == kCan) return Reply::kCancelled;
    } else if (carrier.Lost()) {
      return Reply::kCarrierLost;
    } else if (ElapsedSeconds(p, false) >= kPeriodSeconds) {
      return Reply::kRepeat;
    }
  }
}

void ReportReadFailure(Sender& s) {
  pc::Crt& crt = s.p.pc.crt;
  CancelBoth(s.p);
  crt.Write("\r\n\a");
  crt.WriteLn("Cannot read " + s.name + ". File transfer canceled by sender");
  s.p.flags.TimeoutFlag = true;
}

void ReportCancelled(Program& p) {
  p.pc.crt.Write('\a');
  p.pc.crt.WriteLn("File transfer canceled by receiver");
  // The file did not get through: a script must be able to tell.
  p.flags.TimeoutFlag = true;
}

}  // namespace

void XmodemSend(Program& p, std::string_view fileName) {
  pc::Crt& crt = p.pc.crt;
  Sender s{p, {}, std::string(fileName)};
  if (p.pc.dos.OpenRead(fileName, s.file) != pc::dos::kOk) {
    crt.Write("\r\n\a");
    crt.WriteLn("Cannot open " + s.name);
    p.flags.TimeoutFlag = true;
    return;
  }
  p.transfer.CrcMode = p.shared.TransferType == 'C';

  crt.Write("\r\n\n*** Holding for start *** ");
  CarrierWatch carrier(p);
  const Start start = StartWait(p, carrier);
  if (start == Start::kAborted) return;
  if (start == Start::kCarrierLost) {
    ReportCarrierLost(p);
    return;
  }
  if (start == Start::kTimedOut) {
    crt.Write("\r\n\a");
    crt.WriteLn("Timeout");
    p.flags.TimeoutFlag = true;
    return;
  }

  BuildBlock(s);
  s.packetLength = p.transfer.CrcMode ? kCrcPacketLength : kChecksumPacketLength;
  int retries = 0;
  while (!s.endOfFile && retries != kRetryLimit) {
    if (s.readFailed) {
      ReportReadFailure(s);
      return;
    }
    crt.Write("\rSending block # " + std::to_string(s.blockCounter) + std::string(10, ' '));
    bool answered = false;
    Reply reply = Reply::kRepeat;
    do {
      if (Poll(p)) return;
      DiscardStaleReplies(p);
      SendBytes(p, std::span(s.packet).first(s.packetLength));
      reply = ReplyWait(p, carrier);
      if (reply == Reply::kAborted) return;
      if (reply == Reply::kCarrierLost) {
        ReportCarrierLost(p);
        return;
      }
      if (reply == Reply::kRepeat) {
        ++retries;
        crt.Write("\rResending block # " + std::to_string(s.blockCounter));
      } else {
        answered = true;
      }
    } while (!answered && retries != kRetryLimit);
    if (reply == Reply::kCancelled) {
      ReportCancelled(p);
      return;
    }
    if (Poll(p)) return;
    if (retries < kRetryLimit) {
      BuildBlock(s);
      retries = 0;
    }
  }

  if (retries == kRetryLimit) {
    crt.WriteLn("\r\nError count exceeded");
    crt.Write('\a');
    crt.WriteLn("File transfer canceled by sender");
    p.flags.TimeoutFlag = true;
    return;
  }

  retries = 0;
  bool answered = false;
  Reply reply = Reply::kRepeat;
  do {
    if (Poll(p)) return;
    DiscardStaleReplies(p);
    SendByte(p, kEot);
    crt.Write("\rSending End Of File marker");
    reply = ReplyWait(p, carrier);
    if (reply == Reply::kAborted) return;
    if (reply == Reply::kCarrierLost) {
      ReportCarrierLost(p);
      return;
    }
    if (reply == Reply::kRepeat)
      ++retries;
    else
      answered = true;
  } while (!answered && retries != kRetryLimit);

  if (reply == Reply::kCancelled) {
    ReportCancelled(p);
  } else if (answered) {
    crt.Write("\r\n\a");
    crt.WriteLn("File sent OK");
  } else {
    // Every block was acknowledged, but the end never was: not a transfer to report as sent.
    crt.Write("\r\n\a");
    crt.WriteLn("End Of File marker not acknowledged");
    p.flags.TimeoutFlag = true;
  }
}

}  // namespace quorvel
