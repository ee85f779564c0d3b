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

bool Session::TakeArrived(std::size_t& taken) {
  const std::size_t n = PeekBytes(p, run_);
  std::size_t used = 0;
  event = decoder.Take(std::span(run_).first(n), used);
  TakeBytes(p, used);
  taken = used;
  return event != Event::kNone;
}

bool Session::Ready() {
  for (;;) {
    std::size_t taken = 0;
    if (TakeArrived(taken)) return true;
    if (taken == 0) return false;
  }
}

Wait Session::Next(std::uint64_t timeoutMs) {
  pc::Machine& m = p.pc.machine;
  const std::uint64_t deadline = m.clock.SteadyMs() + timeoutMs;
  for (;;) {
    if (Poll(p)) return Wait::kAborted;
    // Bytes are taken in runs between polls: a key costs nothing to look for, but a run of
    // a subpacket's length keeps the loop short. The bytes after an event stay in the ring.
    std::size_t taken = 0;
    if (TakeArrived(taken)) return Wait::kEvent;
    if (taken > 0) continue;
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
