// A terminal of 24 rows shows the 80 x 25 screen less one row. The row left out is never the
// cursor's (what is typed, and the message line whenever it asks for a key, since its cursor
// is on it); it is the lowest blank row (the main menu loses an empty row above its last
// line), and on a screen with no blank row, row 1 (terminal mode's status line, as text
// scrolls at the bottom), or row 25 while the cursor is on row 1.
#pragma once

#include <cstdint>

namespace quorvel::ui {

// screen: the 25 x 80 cells of screen memory (character, attribute); cursorRow 0-based, -1
// when the cursor is hidden. The result is the 0-based row left out.
int RowLeftOut(const std::uint8_t* screen, int cursorRow);

}  // namespace quorvel::ui
