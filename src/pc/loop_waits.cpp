#include "pc/loop_waits.h"

#include <unistd.h>

#include <algorithm>

namespace quorvel::pc {
namespace {

// A look that only waits for the links to move (a bridge's bytes, the room a full
// transmitter waits for) lasts this long at most.
constexpr int kPassLookMs = 20;
// While a signal has asked the program to end, no look lasts longer than this.
constexpr int kEndingLookMs = 100;

}  // namespace

LoopWaits::LoopWaits(Clock& clock, Events& events, Loop& loop, DrawPacing& draw,
                     std::array<ComPort, 2>& ports, Poller& poller)
    : Waits(clock, events, loop, draw), ports_(ports), poller_(poller) {}

bool LoopWaits::Look(int timeoutMs, int extraFd) {
  int timeout = std::max(0, timeoutMs);
  const bool paused = loop_.SourcesPaused();
  const std::vector<IoSource*>& sources = loop_.Sources();
  fds_.clear();
  for (IoSource* source : sources) {
    const bool steppedAside = paused && source->ReadsTerminal();
    fds_.push_back({steppedAside ? -1 : source->Fd(), POLLIN, 0});
    if (const int t = source->TimerMs(); t >= 0 && !steppedAside) timeout = std::min(timeout, t);
  }
  const std::size_t wakeFrom = fds_.size();
  for (ComPort& port : ports_)
    if (const int wake = port.link().WakeFd(); wake >= 0) fds_.push_back({wake, POLLIN, 0});
  const std::size_t wakeTo = fds_.size();
  for (ComPort& port : ports_)
    port.AddPollFds(fds_, timeout);
  const std::size_t extraAt = fds_.size();
  if (extraFd >= 0) fds_.push_back({extraFd, POLLIN, 0});
  if (loop_.TerminationPending()) timeout = std::min(timeout, kEndingLookMs);

  const int ready = poller_.Poll(fds_, timeout);
  loop_.CountPoll();
  lastLookMs_ = clock_.SteadyMs();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (paused && sources[i]->ReadsTerminal()) continue;
    if (ready > 0 && (fds_[i].revents & (POLLIN | POLLHUP | POLLERR))) sources[i]->OnReadable();
    if (sources[i]->TimerMs() == 0) sources[i]->OnTimer();
  }
  bool woken = false;
  for (std::size_t i = wakeFrom; ready > 0 && i < wakeTo; ++i) {
    if (!(fds_[i].revents & POLLIN)) continue;
    std::uint64_t count;
    [[maybe_unused]] auto n = read(fds_[i].fd, &count, sizeof count);
    woken = true;
  }
  const bool extraReady =
      extraFd >= 0 && ready > 0 && (fds_[extraAt].revents & (POLLIN | POLLHUP | POLLERR));
  Pass();
  if (woken) events_.Signal();
  loop_.CheckEmergencyExit();
  return extraReady;
}

void LoopWaits::AwaitIoPass() {
  Look(kPassLookMs);
}

bool LoopWaits::AwaitDescriptor(int fd, std::uint32_t maxMs) {
  const std::uint64_t deadline = clock_.SteadyMs() + maxMs;
  for (;;) {
    const std::uint64_t now = clock_.SteadyMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    if (Look(left, fd)) return true;
    if (left == 0 || loop_.TerminationPending()) return false;
  }
}

void LoopWaits::AwaitRoom(Uart& uart) {
  if (uart.TransmitQueued() < Uart::kTransmitQueueLimit) return;
  Look(kPassLookMs);
}

bool LoopWaits::UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) {
  // A busy program that waits only a moment at a time still hears the keyboard and the
  // signals: a look with no timeout once a millisecond, a pass alone in between.
  if (clock_.SteadyMs() != lastLookMs_)
    Look(0);
  else
    Pass();
  if (events_.Since(seenEvents)) return true;
  // The program sits still from here on until something comes: the screen shows it all.
  draw_.BeforeWait();
  const std::uint64_t deadline = clock_.SteadyMs() + maxMs;
  for (;;) {
    if (events_.Since(seenEvents)) return true;
    const std::uint64_t now = clock_.SteadyMs();
    if (now >= deadline) return false;
    int timeout = static_cast<int>(deadline - now);
    if (const int drawIn = draw_.Owed(); drawIn >= 0) timeout = std::min(timeout, drawIn);
    Look(timeout);
  }
}

void LoopWaits::DelayFor(std::uint32_t ms) {
  const std::uint64_t deadline = clock_.SteadyMs() + ms;
  draw_.BeforeDelay();
  for (;;) {
    const std::uint64_t now = clock_.SteadyMs();
    if (now >= deadline) break;
    int timeout = static_cast<int>(deadline - now);
    if (const int drawIn = draw_.Owed(); drawIn >= 0) timeout = std::min(timeout, drawIn);
    Look(timeout);
  }
  draw_.Owed();  // a delay shorter than the moment may have reached it
}

}  // namespace quorvel::pc
