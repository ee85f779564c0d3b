/*
 * Picks cells out of the displayed page, where each takes two bytes: the character, then its
 * attribute.
 */
#include "ui/headless_screen.h"

namespace quorvel::ui {

std::string ScreenRow(const pc::Memory& memory, int row) {
  std::string text;
  const std::uint8_t* screen = memory.DisplayedScreen();
  for (int column = 0; column < pc::kScreenColumns; ++column)
    text += static_cast<char>(screen[((row - 1) * pc::kScreenColumns + column) * 2]);
  return text;
}

std::uint8_t ScreenAttr(const pc::Memory& memory, int column, int row) {
  // With 80 columns, column 1 of row 2 is byte (80 + 0) * 2 + 1 = 161.
  return memory.DisplayedScreen()[((row - 1) * pc::kScreenColumns + (column - 1)) * 2 + 1];
}

}  // namespace quorvel::ui
