#include "ui/short_screen.h"

#include "pc/memory.h"

namespace quorvel::ui {
namespace {

constexpr int kRows = pc::kScreenRows;
constexpr int kColumns = pc::kScreenColumns;

// Spaces (or NULs) in one attribute: nothing that the row's absence hides.
bool Blank(const std::uint8_t* screen, int row) {
  const std::uint8_t* cell = screen + row * kColumns * 2;
  for (int column = 0; column < kColumns; ++column, cell += 2)
    if ((cell[0] != ' ' && cell[0] != 0) || cell[1] != screen[row * kColumns * 2 + 1]) return false;
  return true;
}

}  // namespace

int RowLeftOut(const std::uint8_t* screen, int cursorRow) {
  for (int row = kRows - 1; row >= 0; --row)
    if (row != cursorRow && Blank(screen, row)) return row;
  return cursorRow == 0 ? kRows - 1 : 0;
}

}  // namespace quorvel::ui
