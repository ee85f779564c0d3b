// When the screen is drawn: a frame at most every 20 ms. A wait draws at once when the last
// frame that showed something is a frame time old (an echo after a quiet spell reaches the
// user without delay), otherwise when it becomes so (the last frame of a burst comes within a
// frame time of its last byte). Busy loops draw on the same pace. A dialogue such as XMODEM's
// waits thousands of times a second: a drawing at each of its waits would halve its speed on
// a real terminal, and the frame time keeps it to one in a few hundred.
#pragma once

#include <cstdint>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/display.h"
#include "pc/notices.h"

namespace quorvel::pc {

class DrawPacing {
 public:
  DrawPacing(Clock& clock, Display* display, Bus& bus, NoticeBoard& notices);

  // The clock is read on every 32nd unforced call only: busy loops call this for every byte.
  void Refresh(bool force) {
    if (!display_ || (!force && !virtualClock_ && (++refreshCalls_ & 31) != 0)) return;
    DrawIfDue(force);
  }
  // The program is about to sit still: the screen shows what it wrote as soon as the pace
  // allows. Returns what Owed does.
  int BeforeWait();
  // The same for a delay, which nothing ends early: a drawing owed already stays due when it
  // was.
  int BeforeDelay();
  // Draws what a wait owes once it is due; returns the milliseconds until then (-1: nothing
  // is owed).
  int Owed();

  Display* display() { return display_; }

 private:
  void DrawIfDue(bool force);

  Clock& clock_;
  Display* display_;
  Bus& bus_;
  NoticeBoard& notices_;           // shown as they come, with the next drawing
  const bool virtualClock_;        // asked once: busy loops draw through Refresh
  std::uint64_t lastFrameMs_ = 0;  // the last drawing that showed something new
  bool drawOwed_ = false;          // a wait began before the screen was drawn
  std::uint64_t drawDueMs_ = 0;
  unsigned refreshCalls_ = 0;
};

}  // namespace quorvel::pc
