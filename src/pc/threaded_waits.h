// The waits on the real clock, beside the I/O thread. A wait for a byte watches the links
// itself, as a single-threaded program waits on its line: the byte that ends the wait is
// read, handled and answered on the program's thread, with no hand-over from the I/O thread
// in between. Keys, signals and the other sources stay with the I/O thread, which wakes the
// wait when they have news (Events::Signal).
#pragma once

#include <poll.h>

#include <array>
#include <vector>

#include "pc/waits.h"

namespace quorvel::pc {

class ThreadedWaits final : public Waits {
 public:
  ThreadedWaits(Clock& clock, Events& events, IoThread& io, DrawPacing& draw,
                std::array<ComPort, 2>& ports);

  void Pass() override { io_.Pass(); }
  void AwaitIoPass() override;

 protected:
  bool UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) override;
  void DelayFor(std::uint32_t ms) override;
  void AwaitRoom(Uart& uart) override;

 private:
  // While a command talks to a port through a bridge, the I/O thread moves its bytes.
  bool WaitWhileBridged(std::uint64_t seenEvents, std::uint32_t maxMs);
  bool WatchLinksUntil(std::uint64_t seenEvents, std::uint32_t maxMs);
  // The port whose link the wait can sleep in a read of, having nothing else to watch, or -1.
  // Marks it as read in the wait; timeout is shortened to the link's own timer.
  int PortToReadInWait(int& timeout);
  // False when the waker's timer could not be set and nothing was read: the wait polls.
  bool ReadInWait(int port, std::uint64_t seenEvents, ThreadWaker::TimePoint wakeAt);
  void PollInWait(std::uint64_t seenEvents, int timeout, int drawIn, bool wakeable);
  bool AnyPortBridged();

  std::array<ComPort, 2>& ports_;
  std::vector<pollfd> fds_;
  bool lineQuiet_ = false;  // the last wait ran to its end (see ReadInWait)
};

}  // namespace quorvel::pc
