#include "pc/threaded_waits.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvel::pc {
namespace {

using SteadyClock = std::chrono::steady_clock;
// A program that found the transmitter full waits at most this long for room before it
// looks again.
constexpr auto kWireRoomWait = std::chrono::milliseconds(20);

}  // namespace

ThreadedWaits::ThreadedWaits(Clock& clock, Events& events, IoThread& io, DrawPacing& draw,
                             std::array<ComPort, 2>& ports)
    : Waits(clock, events, io, draw), ports_(ports) {}

void ThreadedWaits::AwaitIoPass() {
  if (io_.Running())
    io_.AwaitPass();
  else
    Pass();
}

void ThreadedWaits::AwaitRoom(Uart& uart) {
  // Let the I/O thread drain the wire, and let the reader wait a little instead of spinning
  // on the register.
  WaitingProgram waiting(events_);
  events_.sleep.awaitsRoom = true;
  io_.Kick();
  {
    std::unique_lock lock(events_.Mutex());
    events_.Condition().wait_for(lock, kWireRoomWait,
                                 [&] { return uart.TransmitQueued() < Uart::kTransmitQueueLimit; });
  }
  events_.sleep.awaitsRoom = false;
}

void ThreadedWaits::DelayFor(std::uint32_t ms) {
  const int drawIn = draw_.BeforeDelay();
  WaitingProgram waiting(events_);
  io_.Kick();
  events_.waker.Quiet();  // its ring would only wait for the next wait, and ring again
  if (drawIn >= 0 && static_cast<std::uint32_t>(drawIn) < ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(drawIn));
    draw_.Owed();
    ms -= static_cast<std::uint32_t>(drawIn);
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  draw_.Owed();  // a delay shorter than the moment may have reached it
}

bool ThreadedWaits::UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) {
  // What the program sent goes out first, from this thread: handing it to the I/O thread
  // would cost a wake-up of that thread on every turn of a dialogue such as XMODEM's.
  Pass();
  if (events_.Since(seenEvents)) return true;
  WaitingProgram waiting(events_);
  if (AnyPortBridged()) return WaitWhileBridged(seenEvents, maxMs);
  // The program sits still from here on until something comes: the screen shows it all.
  draw_.BeforeWait();
  return WatchLinksUntil(seenEvents, maxMs);
}

bool ThreadedWaits::WaitWhileBridged(std::uint64_t seenEvents, std::uint32_t maxMs) {
  io_.Kick();  // the I/O thread moves the bridge's bytes and waits on what the pass left
  draw_.BeforeWait();
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    auto until = deadline;
    if (const int drawIn = draw_.Owed(); drawIn >= 0)
      until = std::min(until, SteadyClock::now() + std::chrono::milliseconds(drawIn));
    std::unique_lock lock(events_.Mutex());
    if (events_.Condition().wait_until(lock, until, [&] { return events_.Since(seenEvents); }))
      return true;
    if (until == deadline) return false;
  }
}

bool ThreadedWaits::WatchLinksUntil(std::uint64_t seenEvents, std::uint32_t maxMs) {
  Events::Sleep& sleep = events_.sleep;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(maxMs);
  sleep.watcher.store(ThisThreadMark(), std::memory_order_relaxed);
  sleep.watchesLinks.store(true);
  sleep.linkWaits.fetch_add(1, std::memory_order_relaxed);
  io_.WaitBegins();
  if (io_.WatchesLinks()) io_.Kick();  // it lets go of the links at its next look
  const bool wakeable = events_.waker.AttachHere();
  bool ended = false;
  for (;;) {
    if ((ended = events_.Since(seenEvents))) break;
    const auto now = SteadyClock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) break;
    int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    const int drawIn = draw_.Owed();
    const int port = wakeable && !lineQuiet_ ? PortToReadInWait(timeout) : -1;
    const int wakeIn = drawIn >= 0 ? std::min(timeout, drawIn) : timeout;
    if (port < 0 || !ReadInWait(port, seenEvents, now + std::chrono::milliseconds(wakeIn)))
      PollInWait(seenEvents, timeout, drawIn, wakeable);
    Pass();
  }
  sleep.watchesLinks.store(false);
  sleep.watcher.store(nullptr, std::memory_order_relaxed);
  io_.WaitEnded(ended);
  lineQuiet_ = !ended;
  return ended;
}

int ThreadedWaits::PortToReadInWait(int& timeout) {
  std::lock_guard lock(io_.PassLock());
  int found = -1;
  for (int port = 0; port < 2; ++port) {
    switch (ports_[port].WatchInWait()) {
      case ComPort::Watch::kNothing:
        continue;
      case ComPort::Watch::kPoll:
        return -1;
      case ComPort::Watch::kSleepInRead:
        if (found >= 0) return -1;  // one read can wait for one link only
        found = port;
        break;
    }
  }
  if (found < 0) return -1;
  if (const int t = ports_[found].link().TimerMs(); t >= 0) timeout = std::min(timeout, t);
  ports_[found].BeginReadInWait();
  return found;
}

// The wait sleeps in a read of its one link, as a single-threaded program does on its line:
// the byte that ends the wait wakes this thread straight into the read, where a poll would
// need a return and then a read. Not after a wait that ran to its end, though: a quiet line
// is waited on by a poll, whose timeout ends it with no timer to set and no signal to take
// (an idle terminal's wait ends every second), and the byte that ends the quiet costs one
// system call more. The waker's signal ends the read early: at wakeAt (the end of
// the wait, a drawing or the link's timer) or when another thread has news (Events::Signal).
bool ThreadedWaits::ReadInWait(int port, std::uint64_t seenEvents, ThreadWaker::TimePoint wakeAt) {
  Events::Sleep& sleep = events_.sleep;
  long got = -1;
  const bool timed = events_.waker.RingBy(wakeAt);
  if (timed) {
    sleep.readSeenEvents.store(seenEvents);
    sleep.readEndsNs.store(ThreadWaker::Nanoseconds(wakeAt));
    sleep.readsLink.store(true);
    {
      ThreadWaker::Window window(events_.waker);
      // A wake-up that came while the signal was shut lands as the window opens, before the
      // look: the look sees its news, or that the timer's time has come. One that comes
      // between the look and the read is lost, and the read sleeps on until a byte comes,
      // the timer rings again (ThreadWaker::kRepeat) or, for news of the I/O thread's, its
      // next look sends it again (WakeReaderIfOverdue, a tenth of a second later). The window
      // is a few instructions long; closing it with a ppoll before every read would cost
      // every received block a second system call.
      got = events_.Since(seenEvents) || events_.waker.RingIsDue() ? 0 : ports_[port].ReadInWait();
    }
    sleep.readsLink.store(false);
    events_.waker.Rang();
  }
  std::lock_guard lock(io_.PassLock());
  ports_[port].EndReadInWait(got, io_.CountPoll());
  return timed;
}

// A wait's drawing is timed by the waker, which stays set across waits (see RingBy): a poll
// timeout would set a timer at every wait and take it back when the byte comes first, and a
// dialogue waits thousands of times a second. Without a waker the poll's timeout does it.
void ThreadedWaits::PollInWait(std::uint64_t seenEvents, int timeout, int drawIn, bool wakeable) {
  Events::Sleep& sleep = events_.sleep;
  fds_.clear();
  fds_.push_back({events_.WakeFd(), POLLIN, 0});
  {
    std::lock_guard lock(io_.PassLock());  // the I/O thread may be in a pass
    for (ComPort& port : ports_)
      port.AddPollFds(fds_, timeout, true);
  }
  if (drawIn >= 0 &&
      !(wakeable && events_.waker.RingBy(SteadyClock::now() + std::chrono::milliseconds(drawIn))))
    timeout = std::min(timeout, drawIn);
  const timespec limit{timeout / 1000, static_cast<long>(timeout % 1000) * 1'000'000};
  // Said for the I/O thread, which need not look in while this sleeps (IoThread::LookAgainMs).
  // News that comes meanwhile reaches the poll whenever it comes: through the descriptor or
  // the signal, which the poll opens atomically.
  sleep.readSeenEvents.store(seenEvents);
  sleep.pollsLinks.store(true);
  ppoll(fds_.data(), fds_.size(), &limit, wakeable ? events_.waker.OpenMask() : nullptr);
  sleep.pollsLinks.store(false);
  if (wakeable) events_.waker.Rang();
  io_.CountPoll();
  if (fds_[0].revents & POLLIN) {
    std::uint64_t count;
    [[maybe_unused]] auto n = read(events_.WakeFd(), &count, sizeof count);
  }
}

bool ThreadedWaits::AnyPortBridged() {
  std::lock_guard lock(io_.PassLock());
  return ports_[0].Bridged() || ports_[1].Bridged();
}

}  // namespace quorvel::pc
