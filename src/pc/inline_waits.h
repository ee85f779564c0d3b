// The waits of a test machine of the program, on the virtual clock. Every wait serves the links
// inline and moves the clock on by its whole length, so that a 90-second timeout runs in
// microseconds and is still exact. A wait that nothing ever ends throws Stalled.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "pc/keyboard.h"
#include "pc/waits.h"

namespace quorvel::pc {

// An inline machine found nothing more that could happen while the program waits.
class Stalled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InlineWaits final : public Waits {
 public:
  // stallLimitMs: virtual milliseconds of waiting with nothing happening before Stalled.
  InlineWaits(Clock& clock, Events& events, Loop& loop, DrawPacing& draw, Keyboard& keyboard,
              std::uint64_t stallLimitMs)
      : Waits(clock, events, loop, draw), keyboard_(keyboard), stallLimitMs_(stallLimitMs) {}

  // Each pass looks at every link, as a poll would: a link that a short read drained is
  // read again in the next.
  void Pass() override {
    loop_.CountPoll();
    loop_.Pass();
  }
  void AwaitIoPass() override { Pass(); }

 protected:
  bool UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) override {
    Pass();
    if (events_.Count() != seenEvents || keyboard_.Available()) {
      stalledMs_ = 0;
      return true;
    }
    DelayFor(maxMs);
    const bool happened = events_.Count() != seenEvents || keyboard_.Available();
    stalledMs_ = happened ? 0 : stalledMs_ + maxMs;
    if (stalledMs_ > stallLimitMs_) {
      stalledMs_ = 0;
      throw Stalled("the program waits for input that the test never gives");
    }
    return happened;
  }
  void DelayFor(std::uint32_t ms) override {
    Pass();
    clock_.Advance(ms);
    Pass();
  }
  void AwaitRoom(Uart&) override { Pass(); }

 private:
  Keyboard& keyboard_;
  const std::uint64_t stallLimitMs_;
  std::uint64_t stalledMs_ = 0;
};

}  // namespace quorvel::pc
