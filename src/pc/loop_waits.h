// The waits on the program's one thread. Every wait is a look at everything at once: one
// poll over the links' descriptors, the keyboard's and the signals' sources, the links' wake
// and whatever the wait itself watches, with the earliest deadline as its timeout; when it
// wakes, the wait serves what it found (the keys, the links in and out, the interrupts) and
// looks at its own end. Nothing else moves the links, so the receive handler and the program
// take turns as they did on the machine: a byte that comes while the program is busy waits in
// the kernel until its next wait or keyboard check, and the ring's throttle (XOFF, RTS) holds
// the far end meanwhile.
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <vector>

#include "pc/poller.h"
#include "pc/waits.h"

namespace quorvel::pc {

class LoopWaits final : public Waits {
 public:
  LoopWaits(Clock& clock, Events& events, Loop& loop, DrawPacing& draw,
            std::array<ComPort, 2>& ports, Poller& poller);

  void Pass() override { loop_.Pass(); }
  // The line follows at once, as it does on the machine: a program that drops DTR and is then
  // busy for a while (ending a caller's command) has hung up meanwhile.
  void LinesWritten() override {
    if (!loop_.InPass()) Pass();
  }
  // One look, as long as the links have something for a pass.
  void AwaitIoPass() override;
  bool AwaitDescriptor(int fd, std::uint32_t maxMs) override;

 protected:
  bool UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) override;
  void DelayFor(std::uint32_t ms) override;
  void AwaitRoom(Uart& uart) override;

 private:
  // Polls for up to timeoutMs (shortened to the sources' and links' own timers), then serves
  // what it found and makes a pass. True when extraFd became readable.
  bool Look(int timeoutMs, int extraFd = -1);

  std::array<ComPort, 2>& ports_;
  Poller& poller_;
  std::vector<pollfd> fds_;
  std::uint64_t lastLookMs_ = 0;
};

}  // namespace quorvel::pc
