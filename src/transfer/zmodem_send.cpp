#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/program.h"
#include "serial/driver.h"
#include "transfer/batch_names.h"
#include "transfer/progress.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_session.h"

namespace quorvel {

using namespace zmodem;

namespace {

constexpr std::size_t kSubpacketBytes = 1024;
// While streaming, a subpacket asks for an answer this often (without waiting for it): the
// receiver's ZACK shows that it is still there.
constexpr std::uint32_t kAckEvery = 128 * 1024;

enum class Outcome { kSent, kSkipped, kFailed, kEnded };

struct Sender {
  explicit Sender(Program& program) : p(program), s(program), progress(program) {}

  Program& p;
  Session s;
  std::uint32_t receiverBuffer = 0;  // 0: the receiver takes a stream without pause
  std::string failure;
  bool lost = false;  // the carrier, or the operator's abort: nothing more to say
  TransferProgress progress;

  Outcome Fail(const std::string& why, bool cancelPeer) {
    if (cancelPeer) s.Cancel();
    failure = why;
    return Outcome::kEnded;
  }

  // Waits for a header, answering what needs no decision on the way. False when the session
  // is over (failure or lost set).
  bool NextHeader(std::uint64_t timeoutMs, Wait& w) {
    for (;;) {
      w = s.Next(timeoutMs);
      if (w == Wait::kAborted) {
        s.Cancel();
        lost = true;
        return false;
      }
      if (w == Wait::kCarrierLost) {
        ReportCarrierLost(p);
        lost = true;
        return false;
      }
      if (w == Wait::kTimedOut) return true;
      if (s.event == Event::kCancel) {
        failure = "File transfer canceled by receiver";
        return false;
      }
      if (s.event != Event::kHeader) continue;
      const Header& h = s.decoder.header();
      if (h.type == kZchallenge) {
        s.SendHex(Header{kZack, h.data});
        continue;
      }
      return true;
    }
  }

  bool Start() {
    SendText(p, false, "rz\r");
    for (int tries = 0; tries <= kRetryLimit; ++tries) {
      s.SendHex(Header::At(kZrqinit, 0));
      Wait w;
      if (!NextHeader(kAnswerMs, w)) return false;
      if (w == Wait::kTimedOut) continue;
      const Header& h = s.decoder.header();
      if (h.type != kZrinit) continue;
      s.encoder.crc32 = (h.Zf0() & kCanCrc32) != 0;
      if (h.Zf0() & kEscapeControls) s.encoder.escapeAll = true;
      receiverBuffer = h.data[0] | static_cast<std::uint32_t>(h.data[1]) << 8;
      return p.settings.zmodemEscapeAll ? AskForEscaping() : true;
    }
    failure = "Timeout";
    return false;
  }

  // Our own escaping of every control character is told to the receiver, so that its
  // answers come escaped too.
  bool AskForEscaping() {
    s.encoder.escapeAll = true;
    for (int tries = 0; tries <= kRetryLimit; ++tries) {
      s.QueueBinary(Header::Flags(kZsinit, kSenderEscapeControls));
      const std::uint8_t noAttention = 0;
      s.QueueSubpacket(std::span(&noAttention, 1), kZcrcw);
      s.Flush();
      Wait w;
      if (!NextHeader(kAnswerMs, w)) return false;
      if (w == Wait::kEvent && s.decoder.header().type == kZack) return true;
    }
    failure = "Timeout";
    return false;
  }

  Outcome SendFile(const FileToSend& toSend, int filesLeft, std::uint64_t bytesLeft) {
    const std::string& dosName = toSend.openName;
    pc::Crt& crt = p.pc.crt;
    pc::DosFile file;
    if (p.pc.dos.OpenRead(dosName, file) != pc::dos::kOk) {
      crt.WriteLn("Cannot open " + dosName + ": not sent");
      return Outcome::kFailed;
    }
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file.Path(), error);
    if (error || size > 0xFFFFFFFFu) {
      crt.WriteLn("Cannot send " + dosName + ": not sent");
      return Outcome::kFailed;
    }
    struct stat status {};
    const long long seconds = ::stat(file.Path().c_str(), &status) == 0 ? status.st_mtime : 0;
    const std::string& name = toSend.sentName;
    crt.WriteLn("Sending " + name + " (" + std::to_string(size) + " bytes)");

    std::vector<std::uint8_t> info(name.begin(), name.end());
    info.push_back(0);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%llu %llo 100644 0 %d %llu",
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(seconds > 0 ? seconds : 0), filesLeft,
                  static_cast<unsigned long long>(bytesLeft));
    info.insert(info.end(), numbers, numbers + std::strlen(numbers));
    info.push_back(0);

    // A ZRINIT repeated once is the answer to our ZRQINIT as well as to the start: the ZFILE
    // goes again only on a second one, or a silence, lest the receiver get it twice.
    bool resend = true;
    bool repeatSeen = false;
    for (int tries = 0; tries <= kRetryLimit;) {
      if (resend) {
        s.QueueBinary(Header::Flags(kZfile, kBinaryFile));
        s.QueueSubpacket(info, kZcrcw);
        s.Flush();
        ++tries;
      }
      resend = true;
      Wait w;
      if (!NextHeader(kAnswerMs, w)) return Outcome::kEnded;
      if (w == Wait::kTimedOut) continue;
      const Header& h = s.decoder.header();
      switch (h.type) {
        case kZrpos:
          return Stream(file, name, size, h.Position());
        case kZskip:
          crt.WriteLn(name + " skipped by the receiver");
          return Outcome::kSkipped;
        case kZcrc:
          s.SendHex(Header::At(kZcrc, FileCrc(file)));
          resend = false;
          break;
        case kZabort:
        case kZfin:
        case kZferr:
          return Fail("File transfer canceled by receiver", false);
        case kZrinit:
          resend = repeatSeen;
          repeatSeen = true;
          break;
        default:
          resend = false;
          break;
      }
    }
    return Fail("Timeout", true);
  }

  std::uint32_t FileCrc(pc::DosFile& file) {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::array<std::uint8_t, 4096> buffer;
    file.Seek(0);
    for (std::size_t n; (n = file.Read(buffer.data(), buffer.size())) > 0;)
      for (std::size_t i = 0; i < n; ++i)
        crc = Crc32(crc, buffer[i]);
    return ~crc;
  }

  Outcome Stream(pc::DosFile& file, const std::string& name, std::uint64_t size,
                 std::uint32_t position) {
    progress.StartFile(name, size, true);
    std::uint32_t counted = 0;  // bytes shown as sent: a rewind does not count them again
    std::array<std::uint8_t, kSubpacketBytes> buffer;
    std::uint32_t lastRpos = position;
    int rposInRow = 0;
    for (;;) {
      // One frame from position to the end of the file, unless the receiver interrupts it.
      if (position > size || !file.Seek(position)) {
        EndLine();
        return Fail("Cannot read " + name + ". Aborting", true);
      }
      s.QueueBinary(Header::At(kZdata, position));
      std::uint32_t sinceAck = 0;
      bool pending = false;  // a header from the receiver interrupts the frame
      bool frameEnded = false;
      bool silent = false;  // the receiver did not answer a ZCRCW
      while (!pending && !silent) {
        const std::size_t n = file.Read(buffer.data(), buffer.size());
        const bool last = position + n >= size;
        if (n < buffer.size() && !last) {
          EndLine();
          return Fail("Cannot read " + name + ". Aborting", true);
        }
        sinceAck += static_cast<std::uint32_t>(n);
        // A receiver with a buffer of its own is waited for when the buffer is full.
        const bool wait =
            !last && receiverBuffer != 0 && sinceAck + kSubpacketBytes > receiverBuffer;
        const bool ask = !last && !wait && sinceAck >= kAckEvery;
        if (ask) sinceAck = 0;
        s.QueueSubpacket(std::span(buffer).first(n), last   ? kZcrce
                                                     : wait ? kZcrcw
                                                     : ask  ? kZcrcq
                                                            : kZcrcg);
        position += static_cast<std::uint32_t>(n);
        frameEnded = last || wait;
        if (last) s.QueueBinary(Header::At(kZeof, position));
        s.Flush();
        if (position > counted) {
          progress.AddBlock(position - counted);
          counted = position;
        }
        if (last) break;
        if (wait) {
          Wait w;
          if (!NextHeader(kAnswerMs, w)) return Ended(Outcome::kEnded);
          silent = w == Wait::kTimedOut;
          pending = !silent && s.decoder.header().type != kZack;
          sinceAck = 0;
          if (!pending && !silent) s.QueueBinary(Header::At(kZdata, position));
        } else if (s.Ready()) {  // whatever the receiver says while we stream
          if (s.event == Event::kCancel)
            return Ended(Fail("File transfer canceled by receiver", false));
          pending = s.event == Event::kHeader && s.decoder.header().type != kZack;
        }
      }
      // The end of the frame, or the receiver has spoken: its answer decides.
      for (;;) {
        Wait w = Wait::kEvent;
        if (!pending && !NextHeader(kAnswerMs, w)) return Ended(Outcome::kEnded);
        pending = false;
        if (w == Wait::kTimedOut) {
          if (++rposInRow > kRetryLimit) return Ended(Fail("Timeout", true));
          s.SendBinary(Header::At(kZeof, position));  // the receiver may have lost it
          continue;
        }
        const Header& h = s.decoder.header();
        if (h.type == kZrinit) {
          progress.Draw(true);
          EndLine();
          p.pc.crt.WriteLn(name + ": " + std::to_string(size) + " bytes sent");
          return Outcome::kSent;
        }
        if (h.type == kZrpos) {
          // A receiver that did not ask for this (a ZRPOS repeated) is still in the frame:
          // an empty ZCRCE ends it before the new header. What the receiver said before now
          // is stale; its repeats of this ZRPOS would restart the data again and again.
          if (!frameEnded) s.QueueSubpacket({}, kZcrce);
          DiscardAnswers();
          progress.AddError();
          rposInRow = h.Position() == lastRpos ? rposInRow + 1 : 0;
          if (rposInRow > kRetryLimit) return Ended(Fail("Error count exceeded. Aborting", true));
          lastRpos = position = h.Position();
          break;
        }
        if (h.type == kZskip) {
          EndLine();
          p.pc.crt.WriteLn(name + " skipped by the receiver");
          return Outcome::kSkipped;
        }
        if (h.type == kZabort || h.type == kZfin || h.type == kZferr)
          return Ended(Fail("File transfer canceled by receiver", false));
        // A ZACK or another header: the ZEOF's answer is still to come.
      }
    }
  }

  void DiscardAnswers() {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    do
      FetchByte(p, b, got);
    while (got);
    s.decoder.Hunt();
  }

  void EndLine() {
    if (p.pc.crt.WhereX() > 1) p.pc.crt.WriteLn();
  }

  Outcome Ended(Outcome outcome) {
    EndLine();
    return outcome;
  }

  void Finish() {
    for (int tries = 0; tries < 3; ++tries) {
      s.SendHex(Header::At(kZfin, 0));
      Wait w;
      if (!NextHeader(kAnswerMs / 2, w)) return;
      if (w == Wait::kEvent && s.decoder.header().type == kZfin) break;
    }
    SendText(p, false, "OO");
  }
};

}  // namespace

void ZmodemSend(Program& p) {
  pc::Crt& crt = p.pc.crt;
  p.transfer.ZmodemOutcome.clear();
  const std::vector<FileToSend> files = FilesToSend(p, p.console.AnswerLine.View());
  if (files.empty()) {
    Conclude(p, "No file to send", true);
    return;
  }
  crt.Write("\r\n\n*** ZMODEM send: waiting for the receiver *** ");
  crt.WriteLn();
  Sender sender(p);
  sender.s.encoder.escapeAll = p.settings.zmodemEscapeAll;
  if (!sender.Start()) {
    if (!sender.lost) Conclude(p, sender.failure, true);
    return;
  }
  std::uint64_t bytesLeft = 0;
  for (const FileToSend& file : files)
    bytesLeft += file.size;
  int sent = 0;
  int notSent = 0;
  int left = static_cast<int>(files.size());
  for (const FileToSend& file : files) {
    const Outcome outcome = sender.SendFile(file, left--, bytesLeft);
    bytesLeft -= std::min(bytesLeft, file.size);
    if (outcome == Outcome::kEnded) {
      if (!sender.lost) Conclude(p, sender.failure, true);
      return;
    }
    if (outcome == Outcome::kSent)
      ++sent;
    else
      ++notSent;
  }
  sender.Finish();
  if (sender.lost) return;
  const std::string counted = std::to_string(sent) + (sent == 1 ? " file" : " files");
  if (notSent > 0)
    Conclude(p, counted + " sent, " + std::to_string(notSent) + " not sent", true);
  else
    Conclude(p, counted + " sent OK", false);
}

}  // namespace quorvel
