#include "pc/waits.h"

#include <poll.h>

#include <algorithm>

namespace quorvel::pc {

Waits::Waits(Clock& clock, Events& events, Loop& loop, DrawPacing& draw)
    : clock_(clock), events_(events), loop_(loop), draw_(draw) {}

// The program sent something and is back at its keyboard check: it has finished the packet or
// the answer (nothing sends a packet with key checks in between), which goes out now rather
// than when the program next waits. A program that has sent again at every check since is
// streaming (an ASCII upload checks the keyboard once a line): its bytes go out at the first
// check that finds nothing new, or in batches of the kick level, not in a write for every line.
void Waits::SendWhatTheProgramSent() {
  if (programSent_) {
    programSent_ = false;
    if (streaming_) {
      sendOwed_ = true;
    } else {
      streaming_ = true;
      Pass();
    }
  } else {
    streaming_ = false;
    if (sendOwed_) {
      sendOwed_ = false;
      Pass();
    }
  }
}

void Waits::IdleWait(std::uint64_t seenEvents) {
  idleChecks_ = 0;
  WaitUntilEvent(seenEvents, IdleWaitLimitMs());
  seenEvents_ = events_.Count();
}

void Waits::WaitForKeyOrEvent() {
  loop_.CheckTermination();
  const std::uint64_t events = events_.Count();
  if (events_.Since(events)) return;  // a key waits, or the end is asked for
  WaitUntilEvent(events, IdleWaitLimitMs());
  loop_.CheckTermination();
}

bool Waits::AwaitDescriptor(int fd, std::uint32_t maxMs) {
  pollfd ready{fd, POLLIN, 0};
  return poll(fd >= 0 ? &ready : nullptr, fd >= 0 ? 1 : 0, static_cast<int>(maxMs)) > 0;
}

std::uint32_t Waits::IdleWaitLimitMs() {
  std::uint32_t limit = clock_.MsToNextSecond();
  if (wakeByMs_ != 0) {
    const std::uint64_t now = clock_.SteadyMs();
    if (now >= wakeByMs_)
      wakeByMs_ = 0;
    else
      limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, wakeByMs_ - now));
  }
  return std::max<std::uint32_t>(1, limit);
}

}  // namespace quorvel::pc
