// The console: text output at the cursor into screen memory, inside a window, with the
// current text attribute; the keyboard as characters (an extended key reads as 0 and then
// its scan code); the console's line input; the bell and the millisecond delay.
// Columns and rows are 1-based and relative to the window, as the program counts them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/control_codes.h"
#include "pc/bios.h"
#include "pc/machine.h"

namespace quorvel::pc {

// Hears of the rows that leave a window as wide as the screen that reaches its last row (the
// terminal's window): the top row that a line feed scrolls away while the whole window is the
// scroll region, and the rows of a clear, before they go. Rows are the screen memory's
// (character, attribute) cells, kScreenColumns of them each, one row after another.
class RowKeeper {
 public:
  virtual ~RowKeeper() = default;
  virtual void ScrolledOff(const std::uint8_t* row) = 0;
  virtual void Cleared(const std::uint8_t* firstRow, int rows) = 0;
};

class Crt {
 public:
  static constexpr std::size_t kLineInputLimit = 126;

  Crt(Machine& machine, Bios& bios);

  void Window(int x1, int y1, int x2, int y2);
  void GotoXY(int x, int y);
  int WhereX() const { return cursorX_ - windowLeft_ + 1; }
  int WhereY() const { return cursorY_ - windowTop_ + 1; }
  // The window in absolute 1-based screen coordinates.
  int WindowLeft() const { return windowLeft_ + 1; }
  int WindowTop() const { return windowTop_ + 1; }
  int WindowRight() const { return windowRight_ + 1; }
  int WindowBottom() const { return windowBottom_ + 1; }

  void TextColor(int colour);
  void TextBackground(int colour);
  std::uint8_t TextAttr() const { return textAttr_; }
  void SetTextAttr(std::uint8_t attr) { textAttr_ = attr; }
  std::uint8_t StartAttr() const { return startAttr_; }

  void ClrScr();
  void ClrEol();
  // Lines inserted and deleted at the cursor's row move the rows down to the bottom of the
  // scroll region when the cursor is inside it, else down to the bottom of the window.
  void InsLine();
  void DelLine();

  // The rows between which line feeds scroll, relative to the window; the whole window
  // unless a remote sets a region. A window change gives the whole window back.
  void SetScrollRegion(int top, int bottom);
  int ScrollRegionTop() const { return scrollTop_ - windowTop_ + 1; }
  int ScrollRegionBottom() const { return scrollBottom_ - windowTop_ + 1; }
  // The scroll region's rows move up (the top row lost, a blank at the bottom) or down.
  void ScrollRegionUp();
  void ScrollRegionDown();
  // Up a row, the region scrolling down when the cursor is on its top row.
  void ReverseLineFeed();
  // Cells of the cursor's row from the cursor: blanked (count of them), opened (the cells
  // move right, the row's last ones lost), or closed up (blanks come in at the row's end).
  void EraseCells(int count);
  void InsertCells(int count);
  void DeleteCells(int count);
  // Blanks columns from..to of the cursor's row (window-relative, clipped to the window).
  void EraseColumns(int from, int to);
  // Hides or shows the cursor, as the BIOS cursor type's bit 5 does.
  void ShowCursor(bool shown);

  // The keeper told of rows that leave (null: none); returns the one before.
  RowKeeper* SetRowKeeper(RowKeeper* keeper) { return std::exchange(keeper_, keeper); }

  void Write(char c);
  void Write(std::string_view text);
  void WriteLn(std::string_view text = {});
  // Every character as its glyph, control characters too, one cell each: a line that is
  // edited on the screen keeps each character where its position says.
  void WriteGlyphs(std::string_view text);

  bool KeyPressed() { return pendingScan_ >= 0 || bios_.KeyAvailable(); }
  // A character of the keyboard; an extended key gives 0, then its scan code.
  char ReadKey();
  // The console's line input: echoed, at most 126 characters, Backspace deletes a character,
  // Esc the whole line, Enter ends it; other control keys and extended keys are ignored.
  std::string ReadLine(std::size_t limit = kLineInputLimit);

  void Delay(std::uint32_t ms) { machine_.Delay(ms); }
  void Bell() { machine_.Bell(); }

  // The screen cell at absolute 1-based coordinates (tests and screen saving read it).
  std::uint8_t CharAt(int column, int row) const;
  std::uint8_t AttrAt(int column, int row) const;

 private:
  void PutCell(int x, int y, std::uint8_t ch, std::uint8_t attr);
  // The glyph at the cursor, which moves on and wraps to the next row after the last column.
  void PutGlyph(char c);
  void MoveWindowRows(int first, int last, bool up);
  // The last row that lines inserted or deleted at a row move: the scroll region's bottom
  // for a row inside the region, else the window's.
  int BottomFor(int row) const;
  void LineFeed();
  void SyncCursor();
  // A keeper is told: the window is the screen's width down to its last row.
  bool KeptWindow() const {
    return keeper_ && windowLeft_ == 0 && windowRight_ == kScreenColumns - 1 &&
           windowBottom_ == kScreenRows - 1;
  }
  // The scroll region moves up a row; when it is the whole window, a keeper hears of the row
  // that leaves first.
  void ScrollUp();

  Machine& machine_;
  Bios& bios_;
  // All 0-based and absolute.
  int windowLeft_ = 0, windowTop_ = 0, windowRight_ = kScreenColumns - 1,
      windowBottom_ = kScreenRows - 1;
  int scrollTop_ = 0, scrollBottom_ = kScreenRows - 1;
  int cursorX_ = 0, cursorY_ = 0;
  std::uint8_t textAttr_ = 0x07;
  std::uint8_t startAttr_ = 0x07;
  int pendingScan_ = -1;
  RowKeeper* keeper_ = nullptr;
};

}  // namespace quorvel::pc
