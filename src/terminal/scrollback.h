// The scrollback: the terminal's rows that left the top of its window, kept in a ring while
// terminal mode runs, and the view of them that shows over the live screen. The view is
// drawn on a display page of its own: the live screen (page 0) goes on taking what the line
// brings, and is shown again exactly as it is when the view closes.
#pragma once

#include <cstdint>

#include "pc/crt.h"

namespace quorvel {

struct Program;

// While terminal mode's loop runs, the rows that leave its window go to the ring: the row a
// line feed scrolls off the top (while the whole window scrolls; a smaller scroll region, as
// a full-screen program sets one, keeps nothing), and the rows of a clear down to the last
// one that holds text. End (or the session's end, however the loop is left) closes the view
// and keeps no more.
class ScrollbackSession final : public pc::RowKeeper {
 public:
  explicit ScrollbackSession(Program& p);
  ~ScrollbackSession() override { End(); }
  ScrollbackSession(const ScrollbackSession&) = delete;
  ScrollbackSession& operator=(const ScrollbackSession&) = delete;
  void End();

  void ScrolledOff(const std::uint8_t* row) override;
  void Cleared(const std::uint8_t* firstRow, int rows) override;

 private:
  Program& p_;
  pc::RowKeeper* before_;
  bool ended_ = false;
};

// The view over the live screen: at the end of the document (pageUp: a page above it).
void OpenScrollback(Program& p, bool pageUp);
// The live screen back as it is; nothing when the view is not open.
void CloseScrollback(Program& p);
// Terminal mode's step while the view is open, in place of KeyStep: receivedBytes is what the
// pass took from the line. A key moves the view, searches or closes it; ch and got are
// KeyStep's (got = 1 with Ctrl-A: the view closes and terminal mode ends).
void ScrollbackStep(Program& p, std::uint64_t receivedBytes, char& ch, std::uint16_t& got);

}  // namespace quorvel
