// Which row a 24-row terminal leaves out of the 80 x 25 screen.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "pc/memory.h"
#include "ui/short_screen.h"

namespace quorvel::ui {
namespace {

constexpr int kRows = pc::kScreenRows;
constexpr int kColumns = pc::kScreenColumns;

// Every row holds text but the blank ones given; row 5 of blank rows may have a second colour.
std::array<std::uint8_t, kRows * kColumns * 2> Screen(std::initializer_list<int> blankRows,
                                                      int twoColouredRow = -1) {
  // Two bytes a cell, the character and then its colour, row after row: row 1, column 3 starts at
  // (80 + 3) * 2 = 166.
  std::array<std::uint8_t, kRows * kColumns * 2> cells{};
  for (int row = 0; row < kRows; ++row)
    for (int column = 0; column < kColumns; ++column) {
      std::uint8_t* cell = &cells[(static_cast<std::size_t>(row) * kColumns + column) * 2];
      // A single x is enough to keep a row from being blank.
      cell[0] = column == 3 ? 'x' : ' ';
      cell[1] = 0x71;
    }
  for (int row : blankRows)
    cells[(static_cast<std::size_t>(row) * kColumns + 3) * 2] = ' ';
  // Only the colour at column 40 changes, so a row can be all spaces and still not count as blank.
  if (twoColouredRow >= 0)
    cells[(static_cast<std::size_t>(twoColouredRow) * kColumns + 40) * 2 + 1] = 0x17;
  return cells;
}

TEST(ShortScreen, NeverTheCursorsRowTheLowestBlankOneElseAnEdge) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, kRows * kColumns * 2> screen;
    // Counted from 0 like leftOut; -1 matches no row, so a hidden cursor protects none.
    int cursorRow;
    int leftOut;
  };
  // The lowest blank row without the cursor goes first: with 7 and 24 blank and the cursor on 24,
  // row 7 is left out. Failing that it is row 0, or row 24 when the cursor is on row 0.
  const Case cases[] = {
      {"the main menu: the cursor top left, empty rows above the last", Screen({1, 3, 21, 22, 23}),
       0, 23},
      {"no blank row, the cursor at the bottom: the status line", Screen({}), 24, 0},
      {"no blank row, the cursor on row 1: the bottom row", Screen({}), 0, 24},
      {"no blank row, the cursor in between: the status line", Screen({}), 12, 0},
      {"the cursor on the only blank row", Screen({24}), 24, 0},
      {"a blank row above the cursor", Screen({7, 24}), 24, 7},
      {"spaces in two colours are not blank", Screen({5}, 5), 24, 0},
      {"the cursor hidden", Screen({}), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowLeftOut(c.screen.data(), c.cursorRow), c.leftOut);
  }
}

}  // namespace
}  // namespace quorvel::ui
