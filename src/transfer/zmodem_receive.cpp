/*
 * Receives a batch of files from a ZMODEM sender and reports how the session ended. Run pulls one
 * event at a time from the session: a header goes to OnHeader, which notes in expect what the
 * following subpacket means, and OnData hands that subpacket on accordingly. The whole exchange
 * hangs on offset: it grows with data written, goes out in ZRPOS and ZACK, and must match the
 * position in ZDATA and ZEOF. Damage and silence go through Recover, which asks again from offset
 * until a limit is passed.
 */
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/program.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "transfer/batch_names.h"
#include "transfer/progress.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_session.h"

namespace quorvel {

using namespace zmodem;

namespace {

constexpr std::uint64_t kOverAndOutMs = 1000;  // for the sender's "OO" after our ZFIN

// What the next subpacket is for.
enum class Expect { kNothing, kFileInfo, kSinit, kFileData, kCommand };

// kGoOn keeps Run in its loop; kDone follows the sender's ZFIN; kFailed ends the session, with the
// reason in failure.
enum class Step { kGoOn, kDone, kFailed };

void EndLine(Program& p) {
  if (p.pc.crt.WhereX() > 1) p.pc.crt.WriteLn();
}

// State of one session. While inFile is true, file is open for writing and offset is the position
// of the next byte wanted, so code that ends a file must clear inFile.
struct Receiver {
  explicit Receiver(Program& program) : p(program), s(program), progress(program) {}

  Program& p;
  Session s;
  Expect expect = Expect::kNothing;
  bool inFile = false;
  pc::DosFile file;
  std::string sentName;  // as the sender gave it, made safe
  std::string name;      // as it is made here
  std::uint64_t size = 0;
  std::uint32_t offset = 0;
  TransferProgress progress;
  // Only an accepted data subpacket sets this back to zero; a good header does not, so headers
  // that arrive between failures do not extend the limit.
  int errorsInRow = 0;
  int received = 0;
  int refused = 0;
  // Left empty on kFailed only when the carrier was lost; ZmodemReceive tells that case apart by
  // this.
  std::string failure;

  void SendZrinit() {
    std::uint8_t flags = kCanFullDuplex | kCanOverlapIo | kCanCrc32;
    if (s.encoder.escapeAll) flags |= kEscapeControls;
    s.SendHex(Header::Flags(kZrinit, flags));
  }

  // Leaves an open file alone: Run calls DropFile for a failed step.
  Step Fail(const std::string& why, bool cancelPeer) {
    if (cancelPeer) s.Cancel();
    failure = why;
    return Step::kFailed;
  }

  // A file left part way: kept as it is, so that a sender asked to continue it later sends
  // only the rest.
  void DropFile() {
    if (!inFile) return;
    EndLine(p);
    file.Close();
    p.pc.crt.WriteLn(name + ": " + std::to_string(offset) + " bytes kept, incomplete");
    inFile = false;
  }

  // The subpacket holds the name, a NUL, then text that starts with the decimal size: "a.txt",
  // NUL, "1200 ..." gives size 1200. Without a NUL or a number the size stays unknown and the file
  // is still taken. Each path answers the sender, with ZRPOS to start or ZSKIP to pass over the
  // file.
  Step FileInfo(std::span<const std::uint8_t> data, std::uint8_t conversion) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t nul = text.find('\0');
    const std::string sent = SanitisedName(text.substr(0, nul));
    // The same ZFILE again: the sender missed our ZRPOS.
    if (inFile && sent == sentName) {
      s.SendHex(Header::At(kZrpos, offset));
      return Step::kGoOn;
    }
    DropFile();
    sentName = name = sent;
    size = 0;
    bool sizeKnown = false;
    if (nul != std::string_view::npos) {
      const std::string rest(text.substr(nul + 1));
      unsigned long long length = 0;
      sizeKnown = std::sscanf(rest.c_str(), "%llu", &length) == 1;
      if (sizeKnown) size = length;
    }
    pc::Crt& crt = p.pc.crt;
    pc::Dos& dos = p.pc.dos;
    offset = 0;
    const auto existing = dos.ResolveExisting(name);
    std::error_code error;
    // An existing file is continued only if the sender asks for it and no host session is active;
    // otherwise CreateReceivedFile settles the name.
    const bool resume = existing && conversion == kResume && !p.flags.HostModeActive &&
                        std::filesystem::is_regular_file(*existing, error);
    if (resume) {
      const auto had = std::filesystem::file_size(*existing, error);
      // With a size of 5000, a file of 5000 bytes here is skipped, while one of 3000 is opened for
      // appending and ZRPOS asks for the data from 3000. This skip does not count as refused.
      if (!error && sizeKnown && had >= size) {
        crt.WriteLn(name + " is here whole already: skipped");
        s.SendHex(Header::At(kZskip, 0));
        return Step::kGoOn;
      }
      // A length above 32 bits does not fit in offset, so such a file cannot be continued.
      if (error || had > 0xFFFFFFFFu || dos.Append(name, file) != pc::dos::kOk) {
        ++refused;
        crt.WriteLn("Cannot continue " + name + ": skipped");
        s.SendHex(Header::At(kZskip, 0));
        return Step::kGoOn;
      }
      offset = static_cast<std::uint32_t>(had);
      crt.WriteLn("Receiving " + name + ", continuing after " + std::to_string(offset) + " bytes");
    } else {
      std::string made;
      std::string why;
      if (!CreateReceivedFile(p, sent, file, made, why)) {
        ++refused;
        crt.WriteLn(why + ": skipped");
        s.SendHex(Header::At(kZskip, 0));
        return Step::kGoOn;
      }
      name = made;
      crt.WriteLn("Receiving " + (made == sent ? made : sent + " as " + made));
    }
    inFile = true;
    progress.StartFile(name, size, sizeKnown);
    if (offset > 0) progress.AddBlock(offset);
    s.SendHex(Header::At(kZrpos, offset));
    return Step::kGoOn;
  }

  // The subpacket's ending decides what follows: ZCRCG goes on without an answer, ZCRCQ is
  // acknowledged and goes on, ZCRCW is acknowledged and ends the frame, ZCRCE ends it unanswered.
  // After an end, a new ZDATA header is needed before more data is accepted.
  Step FileData(std::span<const std::uint8_t> data, SubpacketEnd end) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (!data.empty() && !file.Write(bytes)) {
      EndLine(p);
      file.Close();
      // Cleared before failing, so that the DropFile in Run does not also report the file as kept.
      inFile = false;
      return Fail("Cannot write " + name + ". Aborting", true);
    }
    offset += static_cast<std::uint32_t>(data.size());
    errorsInRow = 0;
    progress.AddBlock(data.size());
    if (end == kZcrcq || end == kZcrcw) s.SendHex(Header::At(kZack, offset));
    if (end == kZcrce || end == kZcrcw) expect = Expect::kNothing;
    return Step::kGoOn;
  }

  Step EndOfFile() {
    progress.Draw(true);
    EndLine(p);
    inFile = false;
    // The data must be on the disk before the sender hears that all is well.
    if (!file.Close()) return Fail("Cannot write " + name + ". Aborting", true);
    ++received;
    p.pc.crt.WriteLn(name + ": " + std::to_string(offset) + " bytes received");
    // This ZRINIT is the answer to ZEOF; our own sender counts the file as sent when it sees it.
    SendZrinit();
    return Step::kGoOn;
  }

  // A damaged frame, or a silence in the middle of a file: ask for the data from where ours
  // ends.
  Step Recover(const char* what) {
    // Ten errors in a row are tolerated; the eleventh ends the session.
    if (++errorsInRow > kRetryLimit) return Fail("Error count exceeded. Aborting", true);
    expect = Expect::kNothing;
    s.decoder.Hunt();
    if (inFile) {
      progress.AddError();
      s.SendHex(Header::At(kZrpos, offset));
    } else if (what != nullptr) {
      // Outside a file only a silence repeats the ZRINIT. Damaged frames pass null and get no
      // answer; the text itself is only tested for null.
      SendZrinit();
    }
    return Step::kGoOn;
  }

  Step OnHeader(const Header& h) {
    switch (h.type) {
      case kZrqinit:
        // Not answered inside a file: a sender that is streaming could take a ZRINIT to mean the
        // file has arrived.
        if (!inFile) SendZrinit();
        return Step::kGoOn;
      case kZsinit:
        expect = Expect::kSinit;
        if (h.Zf0() & kSenderEscapeControls) s.encoder.escapeAll = true;
        return Step::kGoOn;
      case kZfile:
        expect = Expect::kFileInfo;
        return Step::kGoOn;
      case kZdata:
        // Data is appended without seeking, so a frame that starts anywhere but at offset would
        // corrupt the file.
        if (inFile && h.Position() == offset) {
          expect = Expect::kFileData;
          return Step::kGoOn;
        }
        s.decoder.Hunt();  // data we cannot place: asked for again from our end
        expect = Expect::kNothing;
        if (inFile) return Recover(nullptr);
        return Step::kGoOn;
      case kZeof:
        // A ZEOF past our end was sent before our ZRPOS reached the sender: its data follows.
        if (inFile && h.Position() == offset) return EndOfFile();
        return Step::kGoOn;
      case kZfin:
        DropFile();
        s.SendHex(Header::At(kZfin, 0));
        return Step::kDone;
      case kZcommand:
        expect = Expect::kCommand;  // never run: the data is read and refused
        return Step::kGoOn;
      case kZfreecnt:
        s.SendHex(Header::At(kZack, 0));
        return Step::kGoOn;
      case kZchallenge:
        s.SendHex(Header{kZack, h.data});
        return Step::kGoOn;
      case kZabort:
      case kZferr:
      case kZcan:
        DropFile();
        return Fail("Transfer canceled by sender.", false);
      default:
        return Step::kGoOn;
    }
  }

  Step OnData() {
    const auto data = s.decoder.data();
    switch (expect) {
      case Expect::kFileInfo:
        // These frames carry one subpacket, so expect is cleared at once. File data may run to
        // many, so FileData decides there.
        expect = Expect::kNothing;
        return FileInfo(data, s.decoder.header().Zf0());
      case Expect::kSinit:
        expect = Expect::kNothing;
        s.SendHex(Header::At(kZack, 1));
        return Step::kGoOn;
      case Expect::kCommand:
        expect = Expect::kNothing;
        s.SendHex(Header::At(kZcompl, 1));
        return Step::kGoOn;
      case Expect::kFileData:
        return FileData(data, s.decoder.end());
      default:
        return Step::kGoOn;
    }
  }

  // Two limits apply. Any event resets silences, so a sender that never speaks is given up at the
  // eleventh wait of 10 seconds, about 110 seconds in. Each silence also counts in errorsInRow, so
  // silences mixed with damaged frames can end the session sooner.
  Step Run() {
    SendZrinit();
    int silences = 0;
    for (;;) {
      const Wait w = s.Next(kAnswerMs);
      if (w == Wait::kAborted) {
        s.Cancel();
        DropFile();
        failure = "Aborted";
        return Step::kFailed;
      }
      if (w == Wait::kCarrierLost) {
        DropFile();
        return Step::kFailed;
      }
      Step step = Step::kGoOn;
      if (w == Wait::kTimedOut) {
        if (++silences > kRetryLimit) {
          DropFile();
          return Fail("Timeout", true);
        }
        step = Recover("silence");
      } else {
        silences = 0;
        switch (s.event) {
          case Event::kCancel:
            DropFile();
            return Fail("Transfer canceled by sender.", false);
          case Event::kHeader:
            step = OnHeader(s.decoder.header());
            break;
          case Event::kBadHeader:
          case Event::kBadData:
            step = Recover(nullptr);
            break;
          case Event::kData:
            step = OnData();
            break;
          default:
            break;
        }
      }
      if (step != Step::kGoOn) {
        // Catches failures from Recover, which leave the file open. After an earlier DropFile this
        // does nothing, as inFile is already false.
        if (step == Step::kFailed) DropFile();
        return step;
      }
    }
  }

  // The sender ends with "OO"; it is read so that it does not show in the terminal.
  void OverAndOut() {
    pc::Machine& m = p.pc.machine;
    const std::uint64_t until = m.clock.SteadyMs() + kOverAndOutMs;
    int os = 0;
    while (os < 2 && m.clock.SteadyMs() < until) {
      std::uint8_t b = 0;
      std::uint16_t got = 0;
      FetchByte(p, b, got);
      if (got) {
        // The two must be adjacent: any other byte starts the count again.
        os = b == 'O' ? os + 1 : 0;
      } else {
        m.WakeBy(until);
        // An abort here only cuts the wait short; the session still counts as done.
        if (Poll(p)) break;
      }
    }
  }
};

}  // namespace

void ZmodemReceive(Program& p) {
  pc::Crt& crt = p.pc.crt;
  crt.WriteLn("*** ZMODEM receive: waiting for the sender *** ");
  p.transfer.ZmodemOutcome.clear();
  // A caller's upload lands in the host's directory, whatever a command of the call did.
  if (p.flags.HostModeActive && !p.host.SavedDirectory.empty())
    p.pc.dos.ChangeDirectory(p.host.SavedDirectory);
  Receiver r(p);
  // Must be set before Run, whose first ZRINIT tells the sender whether to escape control
  // characters.
  r.s.encoder.escapeAll = p.settings.zmodemEscapeAll;
  const Step step = r.Run();
  if (step == Step::kDone) r.OverAndOut();
  if (step == Step::kFailed && r.failure.empty()) {
    ReportCarrierLost(p);
    p.transfer.ZmodemOutcome = "Carrier lost";
    return;
  }
  if (step == Step::kFailed) {
    Conclude(p, r.failure, true);
    return;
  }
  // Files already here whole are in neither count. Two received and one refused reads "2 files
  // received, 1 skipped" and is reported as a failure.
  const std::string files = std::to_string(r.received) + (r.received == 1 ? " file" : " files");
  if (r.refused > 0)
    Conclude(p, files + " received, " + std::to_string(r.refused) + " skipped", true);
  else
    Conclude(p, files + " received OK", false);
}

}  // namespace quorvel
