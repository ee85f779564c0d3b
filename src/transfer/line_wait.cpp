/*
 * Waits for bytes from the line on behalf of the block protocols, polling for the operator's abort
 * and watching the carrier; Purge is built on Next, so both stop for the same reasons.
 */
#include "transfer/line_wait.h"

#include "app/program.h"
#include "serial/driver.h"
#include "terminal/poll.h"

namespace quorvel {

LineWaitResult LineWait::Next(std::uint64_t timeoutMs, std::uint8_t& b) {
  pc::Machine& m = p_.pc.machine;
  // Most bytes are waiting already: the clock is read only once the ring is empty.
  std::uint16_t got = 0;
  FetchByte(p_, b, got);
  if (got) return Poll(p_) ? LineWaitResult::kAborted : LineWaitResult::kByte;
  const std::uint64_t deadline = m.clock.SteadyMs() + timeoutMs;
  for (;;) {
    if (Poll(p_)) return LineWaitResult::kAborted;
    FetchByte(p_, b, got);
    if (got) return LineWaitResult::kByte;
    // Asked only after a fetch found nothing, so bytes still waiting are delivered before a loss
    // is reported.
    if (carrier_.Lost()) return LineWaitResult::kCarrierLost;
    if (m.clock.SteadyMs() >= deadline) return LineWaitResult::kTimedOut;
    m.WakeBy(deadline);
  }
}

LineWaitResult LineWait::Purge(std::uint64_t quietMs) {
  for (;;) {
    std::uint8_t b = 0;
    const LineWaitResult r = Next(quietMs, b);
    if (r == LineWaitResult::kTimedOut) return r;
    if (r != LineWaitResult::kByte) return r;
  }
}

}  // namespace quorvel
