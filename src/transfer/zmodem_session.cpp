#include "transfer/zmodem_session.h"

#include "app/program.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "transfer/progress.h"

namespace quorvel::zmodem {

Session::Session(Program& program) : p(program), carrier_(program) {
  out_.reserve(2 * kMaxSubpacket);
}

void Session::SendHex(const Header& h) {
  encoder.HexHeader(h, out_);
  Flush();
}

void Session::SendBinary(const Header& h) {
  encoder.BinaryHeader(h, out_);
  Flush();
}

void Session::Flush() {
  if (!out_.empty()) SendBytes(p, out_);
  out_.clear();
}

void Session::Cancel() {
  out_.clear();
  out_.assign(8, kZdle);
  out_.insert(out_.end(), 8, 0x08);
  Flush();
}

bool Session::Ready() {
  for (;;) {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (!got) return false;
    event = decoder.Take(b);
    if (event != Event::kNone) return true;
  }
}

Wait Session::Next(std::uint64_t timeoutMs) {
  pc::Machine& m = p.pc.machine;
  const std::uint64_t deadline = m.clock.SteadyMs() + timeoutMs;
  for (;;) {
    if (Poll(p)) return Wait::kAborted;
    // Bytes are taken in runs between polls: a key costs nothing to look for, but a run of
    // a subpacket's length keeps the loop short.
    bool drained = false;
    for (int i = 0; i < 4096 && !drained; ++i) {
      std::uint8_t b = 0;
      std::uint16_t got = 0;
      FetchByte(p, b, got);
      drained = !got;
      if (got) {
        event = decoder.Take(b);
        if (event != Event::kNone) return Wait::kEvent;
      }
    }
    if (!drained) continue;
    if (carrier_.Lost()) return Wait::kCarrierLost;
    if (m.clock.SteadyMs() >= deadline) return Wait::kTimedOut;
    m.WakeBy(deadline);
  }
}

void Conclude(Program& p, const std::string& text, bool failed) {
  ShowTransferOutcome(p, text, failed);
  p.transfer.ZmodemOutcome = text;
}

}  // namespace quorvel::zmodem
