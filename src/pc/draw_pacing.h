// When the screen is drawn: a frame every 20 ms at most, on average. A wait draws at once
// when the pace allows (an echo after a quiet spell reaches the user without delay),
// otherwise when it comes to allow it (the last frame of a burst comes within a frame time of
// its last byte); after a quiet spell the pace allows a wait two frames straight away, so
// that a screen that follows another at once (terminal mode chosen by a command file just
// after the menu was shown) is not held back a frame time. A busy loop draws on the pace
// alone, a frame time after the last frame and not before a frame time after the start: what
// it would draw sooner is a screen half painted, which the wait after it draws again. A dialogue
// such as XMODEM's waits thousands of times a second: a drawing at each of its waits would halve
// its speed on a real terminal, and the pace keeps it to one in a few hundred.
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
  NoticeBoard& notices_;     // shown as they come, with the next drawing
  const bool virtualClock_;  // asked once: busy loops draw through Refresh
  // A busy loop may draw from this moment on, a wait from a frame time before it. Each drawing
  // that showed something new moves it a frame time on from itself or from now, whichever is
  // later.
  std::uint64_t paceMs_ = 0;
  const std::uint64_t firstBusyFrameMs_;  // a frame time after the start
  bool drawOwed_ = false;                 // a wait began before the screen was drawn
  std::uint64_t drawDueMs_ = 0;
  unsigned refreshCalls_ = 0;
};

}  // namespace quorvel::pc
