#include <string>

#include "app/program.h"
#include "app/system.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "transfer/carrier.h"
#include "transfer/crc.h"
#include "transfer/xmodem.h"

namespace quorvel {

using namespace xmodem;

namespace {

constexpr int kStartCharacters = 9;
constexpr int kBadBlockLimit = 12;  // the 13th bad block in a row ends the receive
// A line that stays silent after the start: NAK every period, give up after this many.
constexpr int kSilentPeriodLimit = 10;
// An EOT or CAN where a block should begin is only taken as such when the line then stays
// quiet this long (or, for CAN, a second CAN follows): a block whose SOH was lost and whose
// number is 4 or 24 must not end the transfer.
constexpr std::uint64_t kEndQuietMs = 1000;
constexpr int kPurgePasses = 5;
// A block that stops coming part way is given up after this much silence and asked for
// again: were it left waiting, the sender's repeat would complete it, shifted, and an 8-bit
// sum passes such a block once in 256 times.
constexpr std::uint64_t kCutOffMs = 2000;

enum class Step { kGoOn, kEnd };

struct Receiver {
  Program& p;
  CarrierWatch carrier{p};
  bool crc = false;
  // The length of the block being collected: its first byte, SOH or STX, sets it.
  std::size_t packetLength = kChecksumPacketLength;
  std::array<std::uint8_t, k1kCrcPacketLength> packet{};
  std::size_t length = 0;
  std::uint8_t expected = 1;
  // The screen's block count; wider than 16 bits so that it stays true past 8 MiB.
  std::uint32_t blockCount = 1;
  int badBlocks = 0;
  int silentPeriods = 0;
  bool heard = false;  // a byte came since the silence clock was last started
  std::uint64_t quietSinceMs = 0;
};

std::string Decimal(std::uint32_t n) {
  return std::to_string(n);
}

void CancelBoth(Program& p) {
  SendByte(p, kCan);
  SendByte(p, kCan);
}

// Called when no byte was waiting: true once the line has been silent for a whole period.
bool SilentPeriodOver(Receiver& r) {
  if (r.heard) {
    ElapsedSeconds(r.p, true);
    r.quietSinceMs = r.p.pc.machine.clock.SteadyMs();
    r.heard = false;
    return false;
  }
  return ElapsedSeconds(r.p, false) >= kPeriodSeconds;
}

// A whole period without a byte: NAK, as XMODEM receivers do, so that a sender that lost our
// answer sends again; a caller who has gone ends the receive after a bounded wait.
Step HandleSilence(Receiver& r) {
  pc::Crt& crt = r.p.pc.crt;
  ElapsedSeconds(r.p, true);
  if (++r.silentPeriods >= kSilentPeriodLimit) {
    crt.Write("\a\a");
    crt.WriteLn("No data for " + Decimal(kSilentPeriodLimit * kPeriodSeconds) +
                " seconds. Aborting");
    r.p.flags.TimeoutFlag = true;
    return Step::kEnd;
  }
  crt.Write('\a');
  crt.Write(" No data for " + Decimal(kPeriodSeconds) + " seconds. ");
  crt.WriteLn("In block " + Decimal(r.blockCount));
  SendByte(r.p, kNak);
  return Step::kGoOn;
}

// The byte after an EOT or CAN where a block should begin, if one comes soon. False on an
// operator abort.
bool NextByteSoon(Receiver& r, bool& got, std::uint8_t& b) {
  pc::Machine& m = r.p.pc.machine;
  const std::uint64_t start = m.clock.SteadyMs();
  m.WakeBy(start + kEndQuietMs);
  got = false;
  while (m.clock.SteadyMs() - start < kEndQuietMs) {
    if (Poll(r.p)) return false;
    std::uint16_t fetched = 0;
    FetchByte(r.p, b, fetched);
    if (fetched) {
      got = true;
      return true;
    }
  }
  return true;
}

std::size_t DataBytes(const Receiver& r) {
  return r.packet[0] == kStx ? k1kDataBytes : kDataBytes;
}

// A block's first byte sets its length: STX for 1024 data bytes, anything else for 128.
void BeginBlock(Receiver& r, std::uint8_t first) {
  r.packet[0] = first;
  r.length = 1;
  r.packetLength = (first == kStx ? k1kDataBytes : kDataBytes) + (r.crc ? 5 : 4);
}

int CheckPacket(const Receiver& r, std::uint8_t number) {
  const auto& pk = r.packet;
  if ((pk[0] & pk[1] & pk[2]) != 0) return 1;
  if (pk[1] != number) return 2;
  if (pk[2] != static_cast<std::uint8_t>(number ^ 0xFF)) return 3;
  const std::size_t dataBytes = DataBytes(r);
  TransferState& x = r.p.transfer;
  if (x.CrcMode && dataBytes == kDataBytes) {
    std::copy_n(pk.begin() + 3, kDataBytes + 2, x.BlockBuffer.begin());
    if (BlockCrc(x.BlockBuffer) != 0) return 4;
  } else if (x.CrcMode) {
    if (BlockCrc(std::span(pk).subspan(3, dataBytes + 2)) != 0) return 4;
  } else if (BlockChecksum(std::span(pk).subspan(3, dataBytes)) != pk[3 + dataBytes]) {
    return 4;
  }
  return 0;
}

// After a bad block: the rest of it is thrown away, NAK asks for it again, and the next SOH
// starts the new attempt.
Step Resynchronise(Receiver& r, int code) {
  Program& p = r.p;
  pc::Crt& crt = p.pc.crt;
  const auto& pk = r.packet;
  crt.Write('\a');
  switch (code) {
    case 1:
      crt.Write(" Error in header. ");
      for (int i = 0; i < 3; ++i)
        crt.Write(static_cast<char>(pk[i]));
      break;
    case 2:
      crt.Write(" Error in block number. " + Decimal(r.expected) + " " + Decimal(pk[1]));
      break;
    case 3:
      crt.Write(" Error in block # compliment. " + Decimal(r.expected) + " " + Decimal(pk[2]));
      break;
    case 5:
      crt.Write(" Block cut off. ");
      break;
    default:
      crt.Write(" Checksum (CRC) error . ");
      break;
  }
  crt.WriteLn("In block " + Decimal(r.blockCount));
  for (int pass = 0; pass < kPurgePasses; ++pass) {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    do
      FetchByte(p, b, got);
    while (got);
  }
  SendByte(p, kNak);
  ElapsedSeconds(p, true);
  r.heard = false;
  for (;;) {
    if (Poll(p)) return Step::kEnd;
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) {
      r.heard = true;
      r.silentPeriods = 0;
      if (b == kSoh || b == kStx) {
        BeginBlock(r, b);
        break;
      }
    } else if (r.carrier.Lost()) {
      ReportCarrierLost(p);
      return Step::kEnd;
    } else if (SilentPeriodOver(r) && HandleSilence(r) == Step::kEnd) {
      return Step::kEnd;
    }
  }
  if (r.badBlocks < kBadBlockLimit) {
    ++r.badBlocks;
    return Step::kGoOn;
  }
  crt.Write("\a\a");
  crt.WriteLn("Error count exceeded. Aborting");
  p.flags.TimeoutFlag = true;
  return Step::kEnd;
}

Step GoodBlock(Receiver& r) {
  Program& p = r.p;
  pc::Crt& crt = p.pc.crt;
  crt.WriteLn("Received and verified block " + Decimal(r.blockCount));
  const std::string_view data(reinterpret_cast<const char*>(r.packet.data() + 3), DataBytes(r));
  // The ACK tells the sender that the block is kept: it must be in the file first, not in a
  // buffer that a full disk may yet refuse. A write a block costs nothing at line speeds.
  if (!p.files.SaveFile.Write(data) || !p.files.SaveFile.Flush()) {
    CancelBoth(p);
    crt.Write('\a');
    crt.WriteLn("Cannot write " + p.files.SaveFile.Path() + ". Aborting");
    p.flags.TimeoutFlag = true;
    return Step::kEnd;
  }
  r.length = 0;
  r.badBlocks = 0;
  ++r.blockCount;
  r.expected = static_cast<std::uint8_t>(r.blockCount & 0xFF);
  SendByte(p, kAck);
  return Step::kGoOn;
}

// The sender repeats the block we acknowledged when our ACK was lost: XMODEM acknowledges it
// again and keeps the data only once.
bool IsRepeatOfLastBlock(const Receiver& r) {
  if (r.blockCount == 1) return false;
  return CheckPacket(r, static_cast<std::uint8_t>(r.expected - 1)) == 0;
}

Step EndOfFile(Receiver& r) {
  Program& p = r.p;
  pc::Crt& crt = p.pc.crt;
  // The data must be on the disk before the sender is told that all is well.
  if (!p.files.SaveFile.Flush()) {
    CancelBoth(p);
    crt.Write('\a');
    crt.WriteLn("Cannot write " + p.files.SaveFile.Path() + ". Aborting");
    p.flags.TimeoutFlag = true;
    return Step::kEnd;
  }
  SendByte(p, kAck);
  crt.Write("\r\n");
  crt.WriteLn("End of file marker received.");
  return Step::kEnd;
}

Step Cancelled(Receiver& r) {
  Program& p = r.p;
  SendByte(p, kAck);
  p.pc.crt.Write("\r\n");
  p.pc.crt.WriteLn("Transfer cancel by sender.");
  // The file holds only part of what was meant: a script must be able to tell.
  p.flags.TimeoutFlag = true;
  return Step::kEnd;
}

// The first byte of a block is EOT or CAN: the end, or a block whose SOH was lost, which
// goes on being collected.
Step EndOrBlock(Receiver& r) {
  bool got = false;
  std::uint8_t next = 0;
  if (!NextByteSoon(r, got, next)) return Step::kEnd;
  const std::uint8_t first = r.packet[0];
  if (!got || next == first) return first == kEot ? EndOfFile(r) : Cancelled(r);
  r.packet[r.length++] = next;  // part of a block: checked with the rest of it
  r.heard = true;
  return Step::kGoOn;
}

Step BlockLoop(Receiver& r) {
  Program& p = r.p;
  ElapsedSeconds(p, true);
  r.quietSinceMs = p.pc.machine.clock.SteadyMs();
  for (;;) {
    if (Poll(p)) return Step::kEnd;
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (!got) {
      if (r.carrier.Lost()) {
        ReportCarrierLost(p);
        return Step::kEnd;
      }
      if (SilentPeriodOver(r)) {
        if (HandleSilence(r) == Step::kEnd) return Step::kEnd;
      } else if (r.length > 0 && !r.heard) {
        if (p.pc.machine.clock.SteadyMs() - r.quietSinceMs >= kCutOffMs) {
          if (Resynchronise(r, 5) == Step::kEnd) return Step::kEnd;
        } else {
          p.pc.machine.WakeBy(r.quietSinceMs + kCutOffMs);
        }
      }
      continue;
    }
    r.heard = true;
    r.silentPeriods = 0;
    if (r.length == 0)
      BeginBlock(r, b);
    else
      r.packet[r.length++] = b;
    if (r.length == 1 && (b == kEot || b == kCan) && EndOrBlock(r) == Step::kEnd) return Step::kEnd;
    if (r.length < r.packetLength) continue;
    const int code = CheckPacket(r, r.expected);
    if (code == 0) {
      if (GoodBlock(r) == Step::kEnd) return Step::kEnd;
    } else if (code == 2 && IsRepeatOfLastBlock(r)) {
      p.pc.crt.WriteLn("Block " + Decimal(r.blockCount - 1) + " received again");
      r.length = 0;
      r.badBlocks = 0;
      SendByte(p, kAck);
    } else if (Resynchronise(r, code) == Step::kEnd) {
      return Step::kEnd;
    }
  }
}

}  // namespace

void XmodemReceive(Program& p) {
  pc::Crt& crt = p.pc.crt;
  TransferState& x = p.transfer;
  // K asks for CRC as C does; every receive takes 1K blocks.
  x.CrcMode = p.shared.TransferType == 'C' || p.shared.TransferType == 'K';
  Receiver r{p};
  r.crc = x.CrcMode;
  crt.WriteLn("*** Holding for start *** ");

  bool aborted = false;  // by the operator, or the line: nothing more to report
  bool gotSoh = false;   // or STX
  std::uint8_t first = kSoh;
  if (!p.files.SaveFile.IsOpen()) {
    crt.Write('\a');
    crt.WriteLn("No receive file is open");
    p.flags.TimeoutFlag = true;
    aborted = true;
  }
  for (int sent = 0; !aborted && !gotSoh && sent < kStartCharacters; ++sent) {
    ElapsedSeconds(p, true);
    SendByte(p, x.CrcMode ? kCrcStart : kNak);
    for (;;) {
      if (Poll(p)) {
        aborted = true;
        break;
      }
      std::uint8_t b = 0;
      std::uint16_t got = 0;
      FetchByte(p, b, got);
      if (got && (b == kSoh || b == kStx)) {
        gotSoh = true;
        first = b;
        break;
      }
      if (!got && r.carrier.Lost()) {
        ReportCarrierLost(p);
        aborted = true;
        break;
      }
      if (!got && ElapsedSeconds(p, false) >= kPeriodSeconds) break;
    }
  }

  if (!aborted && !gotSoh) {
    crt.Write('\r');
    crt.WriteLn("Timeout ");
    p.flags.TimeoutFlag = true;
  } else if (gotSoh) {
    BeginBlock(r, first);
    BlockLoop(r);
  }

  const bool written = !p.files.SaveFile.IsOpen() || p.files.SaveFile.Close();
  if (!written) {
    crt.Write('\a');
    crt.WriteLn("The receive file could not be written completely");
    p.flags.TimeoutFlag = true;
  }
  crt.Write('\n');
  crt.WriteLn();
}

}  // namespace quorvel
