#include "pc/crt.h"

#include <algorithm>
#include <cstring>

namespace quorvel::pc {

Crt::Crt(Machine& machine, Bios& bios) : machine_(machine), bios_(bios) {
  SyncCursor();
}

void Crt::Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  windowLeft_ = x1 - 1;
  windowTop_ = y1 - 1;
  windowRight_ = x2 - 1;
  windowBottom_ = y2 - 1;
  scrollTop_ = windowTop_;
  scrollBottom_ = windowBottom_;
  GotoXY(1, 1);
}

void Crt::GotoXY(int x, int y) {
  int ax = windowLeft_ + x - 1;
  int ay = windowTop_ + y - 1;
  if (x < 1 || y < 1 || ax > windowRight_ || ay > windowBottom_) return;
  cursorX_ = ax;
  cursorY_ = ay;
  SyncCursor();
}

void Crt::TextColor(int colour) {
  std::uint8_t fg = static_cast<std::uint8_t>((colour & 0x0F) | (colour > 15 ? 0x80 : 0));
  textAttr_ = static_cast<std::uint8_t>((textAttr_ & 0x70) | fg);
}

void Crt::TextBackground(int colour) {
  textAttr_ = static_cast<std::uint8_t>((textAttr_ & 0x8F) | ((colour & 0x07) << 4));
}

void Crt::PutCell(int x, int y, std::uint8_t ch, std::uint8_t attr) {
  std::uint8_t* cell = machine_.memory.Screen() + (y * kScreenColumns + x) * 2;
  cell[0] = ch;
  cell[1] = attr;
}

std::uint8_t Crt::CharAt(int column, int row) const {
  return machine_.memory.Screen()[((row - 1) * kScreenColumns + (column - 1)) * 2];
}

std::uint8_t Crt::AttrAt(int column, int row) const {
  return machine_.memory.Screen()[((row - 1) * kScreenColumns + (column - 1)) * 2 + 1];
}

void Crt::ClrScr() {
  if (KeptWindow())
    keeper_->Cleared(machine_.memory.Screen() + windowTop_ * kScreenColumns * 2,
                     windowBottom_ - windowTop_ + 1);
  for (int y = windowTop_; y <= windowBottom_; ++y)
    for (int x = windowLeft_; x <= windowRight_; ++x)
      PutCell(x, y, ' ', textAttr_);
  cursorX_ = windowLeft_;
  cursorY_ = windowTop_;
  SyncCursor();
}

void Crt::ClrEol() {
  for (int x = cursorX_; x <= windowRight_; ++x)
    PutCell(x, cursorY_, ' ', textAttr_);
}

// Rows first to last - 1 of the window take the row below them (up) or above them (down);
// the row left over is blanked. A window as wide as the screen has its rows side by side in
// memory and moves in one go: a transfer scrolls a line for every block.
void Crt::MoveWindowRows(int first, int last, bool up) {
  std::uint8_t* screen = machine_.memory.Screen();
  const int width = (windowRight_ - windowLeft_ + 1) * 2;
  auto row = [&](int y) { return screen + (y * kScreenColumns + windowLeft_) * 2; };
  if (width == kScreenColumns * 2) {
    const std::size_t bytes = static_cast<std::size_t>(last - first) * width;
    std::memmove(up ? row(first) : row(first + 1), up ? row(first + 1) : row(first), bytes);
  } else if (up) {
    for (int y = first; y < last; ++y)
      std::memmove(row(y), row(y + 1), width);
  } else {
    for (int y = last; y > first; --y)
      std::memmove(row(y), row(y - 1), width);
  }
  std::uint8_t* blank = row(up ? last : first);
  for (int x = 0; x < width; x += 2) {
    blank[x] = ' ';
    blank[x + 1] = textAttr_;
  }
}

int Crt::BottomFor(int row) const {
  return row >= scrollTop_ && row <= scrollBottom_ ? scrollBottom_ : windowBottom_;
}

void Crt::InsLine() {
  MoveWindowRows(cursorY_, BottomFor(cursorY_), false);
}
void Crt::DelLine() {
  MoveWindowRows(cursorY_, BottomFor(cursorY_), true);
}

void Crt::SetScrollRegion(int top, int bottom) {
  const int first = windowTop_ + top - 1;
  const int last = windowTop_ + bottom - 1;
  if (top < 1 || first >= last || last > windowBottom_) {
    scrollTop_ = windowTop_;
    scrollBottom_ = windowBottom_;
  } else {
    scrollTop_ = first;
    scrollBottom_ = last;
  }
}

void Crt::ScrollUp() {
  if (KeptWindow() && scrollTop_ == windowTop_ && scrollBottom_ == windowBottom_)
    keeper_->ScrolledOff(machine_.memory.Screen() + windowTop_ * kScreenColumns * 2);
  MoveWindowRows(scrollTop_, scrollBottom_, true);
}

void Crt::ScrollRegionUp() {
  ScrollUp();
  machine_.RefreshDisplay(false);
}

void Crt::ScrollRegionDown() {
  MoveWindowRows(scrollTop_, scrollBottom_, false);
  machine_.RefreshDisplay(false);
}

void Crt::LineFeed() {
  if (cursorY_ == scrollBottom_)
    ScrollUp();
  else if (cursorY_ < windowBottom_)
    ++cursorY_;
}

void Crt::ReverseLineFeed() {
  if (cursorY_ == scrollTop_)
    MoveWindowRows(scrollTop_, scrollBottom_, false);
  else if (cursorY_ > windowTop_)
    --cursorY_;
  SyncCursor();
  machine_.RefreshDisplay(false);
}

void Crt::EraseColumns(int from, int to) {
  const int first = std::max(windowLeft_, windowLeft_ + from - 1);
  const int last = std::min(windowRight_, windowLeft_ + to - 1);
  for (int x = first; x <= last; ++x)
    PutCell(x, cursorY_, ' ', textAttr_);
  machine_.RefreshDisplay(false);
}

void Crt::EraseCells(int count) {
  const int from = WhereX();
  EraseColumns(from, from + std::max(count, 1) - 1);
}

void Crt::InsertCells(int count) {
  const int room = windowRight_ - cursorX_ + 1;
  const int n = std::clamp(count, 1, room);
  std::uint8_t* at = machine_.memory.Screen() + (cursorY_ * kScreenColumns + cursorX_) * 2;
  std::memmove(at + n * 2, at, static_cast<std::size_t>(room - n) * 2);
  for (int x = cursorX_; x < cursorX_ + n; ++x)
    PutCell(x, cursorY_, ' ', textAttr_);
  machine_.RefreshDisplay(false);
}

void Crt::DeleteCells(int count) {
  const int room = windowRight_ - cursorX_ + 1;
  const int n = std::clamp(count, 1, room);
  std::uint8_t* at = machine_.memory.Screen() + (cursorY_ * kScreenColumns + cursorX_) * 2;
  std::memmove(at, at + n * 2, static_cast<std::size_t>(room - n) * 2);
  for (int x = windowRight_ - n + 1; x <= windowRight_; ++x)
    PutCell(x, cursorY_, ' ', textAttr_);
  machine_.RefreshDisplay(false);
}

void Crt::ShowCursor(bool shown) {
  const std::uint8_t start = machine_.memory.Read(bda::kSegment, bda::kCursorStartLine);
  machine_.memory.Write(bda::kSegment, bda::kCursorStartLine,
                        static_cast<std::uint8_t>(shown ? start & ~0x20 : start | 0x20));
  machine_.RefreshDisplay(false);
}

void Crt::Write(char c) {
  switch (c) {
    case kBell:
      Bell();
      return;
    case kBackspace:
      if (cursorX_ > windowLeft_) --cursorX_;
      break;
    case kReturn:
      cursorX_ = windowLeft_;
      break;
    case kLineFeed:
      LineFeed();
      break;
    default:
      PutGlyph(c);
      break;
  }
  SyncCursor();
  machine_.RefreshDisplay(false);  // the machine decides whether it is time to draw
}

void Crt::PutGlyph(char c) {
  PutCell(cursorX_, cursorY_, static_cast<std::uint8_t>(c), textAttr_);
  if (++cursorX_ > windowRight_) {
    cursorX_ = windowLeft_;
    LineFeed();
  }
}

void Crt::WriteGlyphs(std::string_view text) {
  for (char c : text)
    PutGlyph(c);
  SyncCursor();
  machine_.RefreshDisplay(false);
}

void Crt::Write(std::string_view text) {
  // A run of characters that fits the row goes straight into the screen, and the cursor and
  // the machine hear of it once; the rest (the last column, the control characters) goes as
  // Write(char) has it. A transfer writes a line for every block.
  auto plain = [](char c) {
    return c != kBell && c != kBackspace && c != kReturn && c != kLineFeed;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (cursorX_ < windowRight_ && plain(text[i])) {
      std::uint8_t* cell = machine_.memory.Screen() + (cursorY_ * kScreenColumns + cursorX_) * 2;
      do {
        *cell++ = static_cast<std::uint8_t>(text[i++]);
        *cell++ = textAttr_;
      } while (++cursorX_ < windowRight_ && i < text.size() && plain(text[i]));
      SyncCursor();
      machine_.RefreshDisplay(false);
    } else {
      Write(text[i++]);
    }
  }
}

void Crt::WriteLn(std::string_view text) {
  Write(text);
  Write(kReturn);
  Write(kLineFeed);
}

char Crt::ReadKey() {
  if (pendingScan_ >= 0) {
    char scan = static_cast<char>(pendingScan_);
    pendingScan_ = -1;
    return scan;
  }
  std::uint16_t key = bios_.WaitKey();
  char ch = static_cast<char>(key & 0xFF);
  if (ch == 0) pendingScan_ = key >> 8;
  return ch;
}

std::string Crt::ReadLine(std::size_t limit) {
  std::string line;
  for (;;) {
    char c = ReadKey();
    if (c == 0) {
      ReadKey();  // the scan code of an extended key
      continue;
    }
    if (c == kReturn) break;
    if (c == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
    } else if (c == kEscape) {
      while (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
    } else if (static_cast<unsigned char>(c) >= 0x20 && line.size() < limit) {
      line += c;
      Write(c);
    }
  }
  WriteLn();
  return line;
}

void Crt::SyncCursor() {
  machine_.memory.Write(bda::kSegment, bda::kCursorPosition, static_cast<std::uint8_t>(cursorX_));
  machine_.memory.Write(bda::kSegment, bda::kCursorPosition + 1,
                        static_cast<std::uint8_t>(cursorY_));
}

}  // namespace quorvel::pc
