// The display's half of the emulation: the numbered actions and the full ANSI control
// sequences done on the screen, the printer and the line, as the parser's steps ask.
#include <algorithm>
#include <array>
#include <string>

#include "app/console.h"
#include "app/printing.h"
#include "app/program.h"
#include "base/control_codes.h"
#include "serial/driver.h"
#include "terminal/emulation_actions.h"
#include "terminal/emulation_parser.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

// ANSI numbers its colours red-green-blue from the low bit, the PC blue-green-red.
constexpr std::array<std::uint8_t, 8> kAnsiToCga = {0, 4, 2, 6, 1, 5, 3, 7};

int Rows(const pc::Crt& crt) {
  return crt.WindowBottom() - crt.WindowTop() + 1;
}
int Columns(const pc::Crt& crt) {
  return crt.WindowRight() - crt.WindowLeft() + 1;
}

// Moves the cursor by a step inside the window; a move that would leave it does not happen.
void MoveCursor(Program& p, int dx, int dy) {
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(crt.WhereX() + dx, crt.WhereY() + dy);
}

// The cursor to a place, the nearest cell of the window when the place is outside it.
void PlaceCursor(pc::Crt& crt, int column, int row) {
  crt.GotoXY(std::clamp(column, 1, Columns(crt)), std::clamp(row, 1, Rows(crt)));
}

void ClearToEndOfScreen(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  crt.ClrEol();
  for (int row = y + 1; row <= Rows(crt); ++row) {
    crt.GotoXY(1, row);
    crt.ClrEol();
  }
  crt.GotoXY(x, y);
}

void ClearToStartOfScreen(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  for (int row = 1; row < y; ++row) {
    crt.GotoXY(1, row);
    crt.ClrEol();
  }
  crt.GotoXY(x, y);
  crt.EraseColumns(1, x);
}

std::uint8_t PenAttribute(const AnsiPen& pen) {
  int foreground = kAnsiToCga[pen.foreground & 7] | (pen.bold ? 8 : 0);
  int background = kAnsiToCga[pen.background & 7] | (pen.brightBackground ? 8 : 0);
  if (pen.reverse) std::swap(foreground, background);
  background &= 7;  // bit 7 of the attribute is the blink, not a bright background
  if (pen.concealed) foreground = background;
  return static_cast<std::uint8_t>(foreground | background << 4 | (pen.blink ? 0x80 : 0));
}

// ESC [ ... m: the pen changes as each number says, in order; then the screen's attribute.
void SelectGraphicRendition(Program& p, const EmulationStep& step) {
  AnsiPen& pen = p.terminal.Ansi.pen;
  const std::size_t count = std::max<std::size_t>(step.numberCount, 1);
  for (std::size_t i = 0; i < count; ++i) {
    const int n = i < step.numberCount ? step.numbers[i] : 0;
    if (n == 0) {
      pen = AnsiPen{};
    } else if (n == 1) {
      pen.bold = true;
    } else if (n == 2 || n == 22) {
      pen.bold = false;  // the PC has no faint colours: faint is normal intensity
    } else if (n == 5 || n == 6) {
      pen.blink = true;
    } else if (n == 25) {
      pen.blink = false;
    } else if (n == 7) {
      pen.reverse = true;
    } else if (n == 27) {
      pen.reverse = false;
    } else if (n == 8) {
      pen.concealed = true;
    } else if (n == 28) {
      pen.concealed = false;
    } else if (n >= 30 && n <= 37) {
      pen.foreground = static_cast<std::uint8_t>(n - 30);
    } else if (n == 39) {
      pen.foreground = AnsiPen{}.foreground;
    } else if (n >= 40 && n <= 47) {
      pen.background = static_cast<std::uint8_t>(n - 40);
      pen.brightBackground = false;
    } else if (n == 49) {
      pen.background = AnsiPen{}.background;
      pen.brightBackground = false;
    } else if (n >= 90 && n <= 97) {
      pen.foreground = static_cast<std::uint8_t>(n - 90);
      pen.bold = true;
    } else if (n >= 100 && n <= 107) {
      pen.background = static_cast<std::uint8_t>(n - 100);
      pen.brightBackground = true;
    } else if (n == 38 || n == 48) {
      // 38;5;n and 48;5;n: a colour of the 256; the first 16 are the PC's, the rest are not
      // taken. 38;2;r;g;b: a colour by its components, not taken. Their numbers are skipped.
      const int kind = i + 1 < step.numberCount ? step.numbers[i + 1] : 0;
      if (kind == 5 && i + 2 < step.numberCount) {
        const int colour = step.numbers[i + 2];
        if (colour < 16) {
          if (n == 38) {
            pen.foreground = static_cast<std::uint8_t>(colour & 7);
            pen.bold = colour >= 8;
          } else {
            pen.background = static_cast<std::uint8_t>(colour & 7);
            pen.brightBackground = colour >= 8;
          }
        }
        i += 2;
      } else if (kind == 2) {
        i += 4;
      } else {
        i += 1;
      }
    }
    // every other number (italic, underline, fonts, ...) has no form on the PC's screen
  }
  p.pc.crt.SetTextAttr(PenAttribute(pen));
}

// The VT100's line-drawing set, 0x5F to 0x7E, in the PC's glyphs: a blank, the diamond, the
// shade, the symbols, the corners, crossings and lines (the scan lines 1, 3, 7 and 9 as the
// middle one), the comparisons, pi, not equal, the pound and the dot.
constexpr std::array<std::uint8_t, 32> kLineDrawing = {
    0x20, 0x04, 0xB1, 0x09, 0x0C, 0x0D, 0x0A, 0xF8, 0xF1, 0x0A, 0x0B, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xFA};

void SaveCursor(Program& p) {
  AnsiDisplayState& a = p.terminal.Ansi;
  a.saved = true;
  a.savedColumn = p.pc.crt.WhereX();
  a.savedRow = p.pc.crt.WhereY();
  a.savedAttribute = p.pc.crt.TextAttr();
  a.savedPen = a.pen;
}

void RestoreCursor(Program& p) {
  AnsiDisplayState& a = p.terminal.Ansi;
  pc::Crt& crt = p.pc.crt;
  if (!a.saved) {
    crt.GotoXY(1, 1);
    return;
  }
  PlaceCursor(crt, a.savedColumn, a.savedRow);
  crt.SetTextAttr(a.savedAttribute);
  a.pen = a.savedPen;
}

// The numbers of ESC [ ? ... h and l that a board or a console changes.
void PrivateModes(Program& p, const EmulationStep& step, bool set) {
  for (std::size_t i = 0; i < step.numberCount; ++i) {
    if (step.numbers[i] == 7) p.emulation.AutoWrap = set;
    if (step.numbers[i] == 25) p.pc.crt.ShowCursor(set);
  }
}

// A full ANSI control sequence, ECMA-48's meaning on the PC's screen: counts of 0 count as
// 1, places outside the screen go to its nearest edge, and ESC [ 2 J homes the cursor as
// the PC's ANSI driver does (board art is drawn for it).
void AnsiSequence(Program& p, const EmulationStep& step) {
  if (step.intermediate) return;
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  const int n = step.Number(0, 1);
  if (step.marker == '?') {
    if (step.final == 'h' || step.final == 'l') PrivateModes(p, step, step.final == 'h');
    return;
  }
  if (step.marker != 0) return;  // the secondary attributes and other private questions
  // Up and down stop at the scroll region's edge when they start inside it.
  const bool inRegion = y >= crt.ScrollRegionTop() && y <= crt.ScrollRegionBottom();
  const int top = inRegion ? crt.ScrollRegionTop() : 1;
  const int bottom = inRegion ? crt.ScrollRegionBottom() : Rows(crt);
  switch (step.final) {
    case 'A':
      crt.GotoXY(x, std::max(top, y - n));
      break;
    case 'B':
      crt.GotoXY(x, std::min(bottom, y + n));
      break;
    case 'C':
      PlaceCursor(crt, x + n, y);
      break;
    case 'D':
      PlaceCursor(crt, x - n, y);
      break;
    case 'E':
      crt.GotoXY(1, std::min(bottom, y + n));
      break;
    case 'F':
      crt.GotoXY(1, std::max(top, y - n));
      break;
    case 'G':
    case '`':
      PlaceCursor(crt, n, y);
      break;
    case 'd':
      PlaceCursor(crt, x, n);
      break;
    case 'H':
    case 'f':
      PlaceCursor(crt, step.Number(1, 1), n);
      break;
    case 'J':
      switch (step.Number(0, 0)) {
        case 0:
          ClearToEndOfScreen(p);
          break;
        case 1:
          ClearToStartOfScreen(p);
          break;
        case 2:
          crt.ClrScr();
          break;
        default:
          break;  // 3, the lines scrolled off: the PC keeps none
      }
      break;
    case 'K':
      switch (step.Number(0, 0)) {
        case 0:
          crt.ClrEol();
          break;
        case 1:
          crt.EraseColumns(1, x);
          break;
        case 2:
          crt.EraseColumns(1, Columns(crt));
          break;
        default:
          break;
      }
      break;
    case '@':
      crt.InsertCells(n);
      break;
    case 'P':
      crt.DeleteCells(n);
      break;
    case 'X':
      crt.EraseCells(n);
      break;
    case 'L':
    case 'M':
      if (!inRegion) break;  // as a VT terminal: outside the region no line moves
      for (int i = 0; i < std::min(n, bottom - y + 1); ++i)
        step.final == 'L' ? crt.InsLine() : crt.DelLine();
      crt.GotoXY(1, y);
      break;
    case 'S':
    case 'T':
      if (step.numberCount > 1) break;  // ESC [ ... T with five numbers is a mouse's
      for (int i = 0; i < std::min(n, bottom - top + 1); ++i)
        step.final == 'S' ? crt.ScrollRegionUp() : crt.ScrollRegionDown();
      break;
    case 'r':
      crt.SetScrollRegion(step.Number(0, 1), step.Number(1, Rows(crt)));
      crt.GotoXY(1, 1);
      break;
    case 'b':
      for (int i = 0; i < n; ++i)
        ShowOnScreen(p, p.terminal.Ansi.lastShown);
      break;
    case 'm':
      SelectGraphicRendition(p, step);
      break;
    case 'n':
      if (step.Number(0, 0) == 6)
        SendText(p, false, "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "R");
      else if (step.Number(0, 0) == 5)
        SendText(p, false, "\x1b[0n");
      break;
    case 'c':
      if (step.Number(0, 0) == 0) SendText(p, false, "\x1b[?1;0c");
      break;
    case 's':
      if (step.numberCount == 0) SaveCursor(p);
      break;
    case 'u':
      if (step.numberCount == 0) RestoreCursor(p);
      break;
    default:
      break;  // every other final: taken, and nothing done
  }
}

// A numbered action that needs no more bytes.
void PerformAction(Program& p, std::uint8_t action) {
  using Action = EmulationActionNumber;
  pc::Crt& crt = p.pc.crt;
  EmulationState& e = p.emulation;
  switch (static_cast<Action>(action)) {
    case Action::kClearToEndOfLine:
      crt.ClrEol();
      break;
    case Action::kClearScreen:
      crt.ClrScr();
      break;
    case Action::kDeleteLine:
      crt.DelLine();
      break;
    case Action::kInsertLine:
      crt.InsLine();
      break;
    case Action::kClearToEndOfScreen:
      ClearToEndOfScreen(p);
      break;
    case Action::kHighlightOn:
    case Action::kHighlightOff:
      SetHighlight(p, static_cast<Action>(action) == Action::kHighlightOn);
      MoveCursor(p, e.AttributeGap, 0);
      break;
    case Action::kCursorHome:
      crt.GotoXY(1, 1);
      break;
    case Action::kCursorRight:
      MoveCursor(p, 1, 0);
      break;
    case Action::kCursorLeft:
      MoveCursor(p, -1, 0);
      break;
    case Action::kCursorUp:
      MoveCursor(p, 0, -1);
      break;
    case Action::kCursorDown:
      MoveCursor(p, 0, 1);
      break;
    case Action::kBlinkingHighlight:
      crt.TextColor(p.console.HighlightText + 128);
      MoveCursor(p, 1, 0);
      break;
    case Action::kPrinterOff:
      p.flags.PrinterOn = false;
      break;
    case Action::kPrinterOn:
      p.flags.PrinterOn = PrinterStart(p);
      break;
    case Action::kNewLine:
      crt.WriteLn();
      break;
    case Action::kCursorReport:
      SendByte(p, 0x1F);
      SendByte(p, static_cast<std::uint8_t>(crt.WhereX()));
      SendByte(p, static_cast<std::uint8_t>(crt.WhereY()));
      break;
    case Action::kAutoWrapOn:
      e.AutoWrap = true;
      break;
    case Action::kAutoWrapOff:
      e.AutoWrap = false;
      break;
    case Action::kAnswerBack:
      SendText(p, false, p.shared.TextVariables[0]);
      break;
    case Action::kSaveCursor:
      SaveCursor(p);
      break;
    case Action::kRestoreCursor:
      RestoreCursor(p);
      break;
    case Action::kReverseIndex:
      crt.ReverseLineFeed();
      break;
    case Action::kIndex:
      crt.Write(kLineFeed);
      break;
    case Action::kNextLine:
      crt.Write(kReturn);
      crt.Write(kLineFeed);
      break;
    case Action::kShiftOut:
      p.terminal.Ansi.setInUse = 1;
      break;
    case Action::kShiftIn:
      p.terminal.Ansi.setInUse = 0;
      break;
    default:
      break;  // kNothing and the numbers without a meaning
  }
}

}  // namespace

void ShowOnScreen(Program& p, char ch) {
  pc::Crt& crt = p.pc.crt;
  const AnsiDisplayState& a = p.terminal.Ansi;
  const auto code = static_cast<std::uint8_t>(ch);
  if (a.lineDrawing[a.setInUse] && code >= 0x5F && code <= 0x7E) [[unlikely]]
    ch = static_cast<char>(kLineDrawing[code - 0x5F]);
  if (static_cast<std::uint8_t>(ch) >= 0x20) p.terminal.Ansi.lastShown = ch;
  if (!p.emulation.AutoWrap && crt.WhereX() == 80) {
    const int row = crt.WhereY();
    crt.Write(ch);
    if (crt.WhereY() != row && ch != kLineFeed) crt.GotoXY(80, row);
  } else {
    crt.Write(ch);
  }
}

void ApplyEmulationStep(Program& p, const EmulationStep& step) {
  switch (step.kind) {
    case EmulationStep::Kind::kAction:
      for (int i = 0; i < step.count; ++i)
        PerformAction(p, step.action);
      break;
    case EmulationStep::Kind::kCursorTo:
      p.pc.crt.GotoXY(step.column, step.row);
      break;
    case EmulationStep::Kind::kSend:
      SendText(p, false, step.text);
      break;
    case EmulationStep::Kind::kNewLineKept:
      p.pc.crt.WriteLn();
      break;
    case EmulationStep::Kind::kAnsi:
      AnsiSequence(p, step);
      break;
    case EmulationStep::Kind::kCharacterSet:
      p.terminal.Ansi.lineDrawing[step.set] = step.designator == '0';
      break;
    case EmulationStep::Kind::kNone:
    case EmulationStep::Kind::kShow:
      break;
  }
}

}  // namespace quorvel
