#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/program.h"
#include "app/startup.h"
#include "base/control_codes.h"

namespace quorvel {
namespace {

using scrollback::kViewRows;
constexpr int kColumns = ScrollbackRing::kColumns;
constexpr int kStatusRow = kViewRows;  // 0-based: the screen's last row

bool BlankRow(const std::uint8_t* cells) {
  for (int column = 0; column < kColumns; ++column)
    if (cells[column * 2] != ' ' && cells[column * 2] != 0) return false;
  return true;
}

// The live window: the rows under the status line, or the whole screen in emulation mode.
int LiveTop(const Program& p) {
  return p.flags.EmulationActive ? 0 : 1;
}
int LiveRows(const Program& p) {
  return pc::kScreenRows - LiveTop(p);
}

std::uint64_t DocumentRows(const Program& p) {
  return p.terminal.Scrollback.Ring.Total() + static_cast<std::uint64_t>(LiveRows(p));
}
std::uint64_t LastTop(const Program& p) {
  const ScrollbackState& s = p.terminal.Scrollback;
  return std::max(s.Ring.First(), DocumentRows(p) - kViewRows);
}

// A row of the document: the ring's, else the live screen's.
const std::uint8_t* DocumentRow(Program& p, std::uint64_t number) {
  const ScrollbackRing& ring = p.terminal.Scrollback.Ring;
  if (number < ring.Total()) return ring.Row(number);
  const std::uint64_t live = number - ring.Total();
  if (live >= static_cast<std::uint64_t>(LiveRows(p))) return nullptr;
  return p.pc.machine.memory.Screen() + (LiveTop(p) + static_cast<int>(live)) * kColumns * 2;
}

void MoveTo(Program& p, std::uint64_t top) {
  ScrollbackState& s = p.terminal.Scrollback;
  s.Top = std::clamp(top, s.Ring.First(), LastTop(p));
  s.Following = s.Top == LastTop(p);
}

// Up or down by rows, as far as the document goes.
void MoveBy(Program& p, std::int64_t rows) {
  const ScrollbackState& s = p.terminal.Scrollback;
  if (rows < 0)
    MoveTo(p, s.Top - std::min<std::uint64_t>(s.Top, static_cast<std::uint64_t>(-rows)));
  else
    MoveTo(p, s.Top + static_cast<std::uint64_t>(rows));
}

std::uint8_t StatusAttribute(const Program& p) {
  const int text = p.console.HighlightText;
  return static_cast<std::uint8_t>((p.console.AlternateBackground & 0x07) << 4 | (text & 0x0F) |
                                   (text > 15 ? 0x80 : 0));
}

// The match stands out in the colours reversed.
std::uint8_t Reversed(std::uint8_t attribute) {
  return static_cast<std::uint8_t>((attribute & 0x07) << 4 | (attribute >> 4 & 0x07));
}

std::string StatusText(Program& p) {
  const ScrollbackState& s = p.terminal.Scrollback;
  // The line stays live while the view is up: what came meanwhile is counted here.
  const std::string live = "live +" + std::to_string(s.BytesSinceOpen) + " bytes ";
  std::string left;
  if (s.Typing) {
    left = " Find backward: " + s.Typed;
  } else {
    const std::uint64_t first = s.Top - s.Ring.First() + 1;
    const std::uint64_t last = std::min(s.Top + kViewRows, DocumentRows(p)) - s.Ring.First();
    left = " Scrollback " + std::to_string(first) + "-" + std::to_string(last) + " of " +
           std::to_string(DocumentRows(p) - s.Ring.First()) + "  ";
    left += s.Note.empty() ? std::string("PgUp PgDn Home End  / find  Q back") : s.Note;
  }
  const std::size_t room = kColumns - live.size();
  if (left.size() > room) left.resize(room);
  left.resize(room, ' ');
  return left + live;
}

void Draw(Program& p) {
  ScrollbackState& s = p.terminal.Scrollback;
  pc::Machine& m = p.pc.machine;
  if (s.Following) s.Top = LastTop(p);
  s.Top = std::clamp(s.Top, s.Ring.First(), LastTop(p));
  std::uint8_t* page = m.memory.ScreenPage(scrollback::kViewPage);
  const std::uint8_t blankAttribute = static_cast<std::uint8_t>(
      (p.console.MainBackground & 0x07) << 4 | (p.console.NormalText & 0x0F));
  for (int row = 0; row < kViewRows; ++row) {
    std::uint8_t* cells = page + row * kColumns * 2;
    const std::uint64_t number = s.Top + static_cast<std::uint64_t>(row);
    if (const std::uint8_t* source = DocumentRow(p, number)) {
      std::memcpy(cells, source, ScrollbackRing::kRowBytes);
    } else {
      for (int column = 0; column < kColumns; ++column) {
        cells[column * 2] = ' ';
        cells[column * 2 + 1] = blankAttribute;
      }
    }
    if (s.MatchColumn >= 0 && number == s.MatchRow) {
      const int end =
          std::min<int>(kColumns, s.MatchColumn + static_cast<int>(s.LastSearch.size()));
      for (int column = s.MatchColumn; column < end; ++column)
        cells[column * 2 + 1] = Reversed(cells[column * 2 + 1]);
    }
  }
  const std::string status = StatusText(p);
  std::uint8_t* statusCells = page + kStatusRow * kColumns * 2;
  for (int column = 0; column < kColumns; ++column) {
    statusCells[column * 2] = static_cast<std::uint8_t>(status[static_cast<std::size_t>(column)]);
    statusCells[column * 2 + 1] = StatusAttribute(p);
  }
  // The cursor where the search text is typed, else after the row's first words.
  const int cursorColumn =
      s.Typing ? static_cast<int>(std::strlen(" Find backward: ") + s.Typed.size()) : 0;
  p.pc.bios.SetPageCursor(scrollback::kViewPage, std::min(cursorColumn, kColumns - 1), kStatusRow);
  s.Stale = false;
  s.DrawnAtMs = m.clock.SteadyMs();
  m.RefreshDisplay(false);
}

// The rightmost place of the text in the row that is left of column before (-1: the whole
// row); -1 when there is none.
int LastInRow(const std::uint8_t* cells, std::string_view text, int before) {
  int found = -1;
  for (int at = FindInRow(cells, text, 0); at >= 0 && (before < 0 || at < before);
       at = FindInRow(cells, text, at + 1))
    found = at;
  return found;
}

// Backward from the match in view (else from the view's last row) to the document's first row.
void Search(Program& p, const std::string& text) {
  ScrollbackState& s = p.terminal.Scrollback;
  const bool again = s.MatchColumn >= 0 && text == s.LastSearch && s.MatchRow >= s.Top &&
                     s.MatchRow < s.Top + kViewRows;
  s.LastSearch = text;
  std::uint64_t row = again ? s.MatchRow : std::min(s.Top + kViewRows, DocumentRows(p)) - 1;
  int before = again ? s.MatchColumn : -1;
  for (;;) {
    if (const std::uint8_t* cells = DocumentRow(p, row)) {
      if (const int column = LastInRow(cells, text, before); column >= 0) {
        s.MatchRow = row;
        s.MatchColumn = column;
        if (row < s.Top || row >= s.Top + kViewRows) MoveTo(p, row);
        return;
      }
    }
    if (row == s.Ring.First()) break;
    --row;
    before = -1;
  }
  s.Note = "\"" + text + "\" not found above";
}

void EndSearchMatch(ScrollbackState& s) {
  s.MatchColumn = -1;
}

// A key while the status line takes a search text.
void TypingKey(Program& p, char key) {
  ScrollbackState& s = p.terminal.Scrollback;
  pc::Crt& crt = p.pc.crt;
  if (key == 0) {
    crt.ReadKey();  // an extended key has no place in the text
    return;
  }
  if (key == kReturn) {
    s.Typing = false;
    // An empty text looks for the last one again.
    const std::string text = s.Typed.empty() ? s.LastSearch : s.Typed;
    if (!text.empty()) Search(p, text);
  } else if (key == kEscape) {
    s.Typing = false;
  } else if (key == kBackspace) {
    if (!s.Typed.empty()) s.Typed.pop_back();
  } else if (static_cast<std::uint8_t>(key) >= 0x20 && s.Typed.size() < scrollback::kSearchLimit) {
    s.Typed += key;
  }
}

}  // namespace

ScrollbackSession::ScrollbackSession(Program& p) : p_(p), before_(p.pc.crt.SetRowKeeper(this)) {}

void ScrollbackSession::End() {
  if (std::exchange(ended_, true)) return;
  CloseScrollback(p_);
  p_.pc.crt.SetRowKeeper(before_);
}

void ScrollbackSession::ScrolledOff(const std::uint8_t* row) {
  p_.terminal.Scrollback.Ring.Push(row);
}

void ScrollbackSession::Cleared(const std::uint8_t* firstRow, int rows) {
  // What was on the screen stays reachable; the blank rows under it are not worth a place.
  int kept = rows;
  while (kept > 0 && BlankRow(firstRow + (kept - 1) * kColumns * 2))
    --kept;
  for (int row = 0; row < kept; ++row)
    p_.terminal.Scrollback.Ring.Push(firstRow + row * kColumns * 2);
}

void OpenScrollback(Program& p, bool pageUp) {
  ScrollbackState& s = p.terminal.Scrollback;
  s.Open = true;
  s.Typing = false;
  s.Note.clear();
  EndSearchMatch(s);
  s.BytesSinceOpen = 0;
  MoveTo(p, LastTop(p));
  if (pageUp) MoveBy(p, -kViewRows);
  Draw(p);
  p.pc.bios.SelectDisplayPage(scrollback::kViewPage);
}

void CloseScrollback(Program& p) {
  ScrollbackState& s = p.terminal.Scrollback;
  if (!s.Open) return;
  s.Open = false;
  p.pc.bios.SelectDisplayPage(0);
}

void ScrollbackStep(Program& p, std::uint64_t receivedBytes, char& ch, std::uint16_t& got) {
  ScrollbackState& s = p.terminal.Scrollback;
  pc::Crt& crt = p.pc.crt;
  pc::Machine& m = p.pc.machine;
  got = 0;
  if (receivedBytes > 0) {
    s.BytesSinceOpen += receivedBytes;
    s.Stale = true;
  }
  // What came is shown a little later, in one drawing for many bytes; the wait for the next
  // key or byte ends in time for it.
  if (s.Stale) {
    if (m.clock.SteadyMs() - s.DrawnAtMs >= scrollback::kRedrawMs)
      Draw(p);
    else
      m.WakeBy(s.DrawnAtMs + scrollback::kRedrawMs);
  }
  if (!crt.KeyPressed()) return;
  const char key = crt.ReadKey();
  s.Note.clear();
  // Ctrl-A and Ctrl-C do what they do on the live screen, whatever the view is doing.
  if (key == kCtrlA) {
    CloseScrollback(p);
    ch = kCtrlA;
    got = 1;
    return;
  }
  if (key == kCtrlC && !p.settings.ctrlCToLine) {
    CloseScrollback(p);
    ShutDown(p);
  }
  if (s.Typing) {
    TypingKey(p, key);
    Draw(p);
    return;
  }
  switch (key) {
    case 0:
      switch (static_cast<std::uint8_t>(crt.ReadKey())) {
        case pc::scan::kPageUp:
          MoveBy(p, -kViewRows);
          break;
        case pc::scan::kPageDown:
          MoveBy(p, kViewRows);
          break;
        case pc::scan::kUp:
          MoveBy(p, -1);
          break;
        case pc::scan::kDown:
          MoveBy(p, 1);
          break;
        case pc::scan::kHome:
          MoveTo(p, s.Ring.First());
          break;
        case pc::scan::kEnd:
          MoveTo(p, LastTop(p));
          break;
        default:
          break;
      }
      break;
    case '/':
      s.Typing = true;
      s.Typed.clear();
      break;
    case 'n':
    case 'N':
      if (!s.LastSearch.empty()) Search(p, s.LastSearch);
      break;
    case 'q':
    case 'Q':
    case kEscape:
      CloseScrollback(p);
      return;
    default:
      break;
  }
  Draw(p);
}

}  // namespace quorvel
