#include "terminal/receive.h"

#include <string>
#include <string_view>

#include "app/console.h"
#include "app/menu_commands.h"
#include "app/printer.h"
#include "app/program.h"
#include "base/control_codes.h"
#include "serial/driver.h"
#include "terminal/emulation_actions.h"

namespace quorvel {
namespace {

constexpr char kLineFeed = 10;

// Moves the cursor by a step inside the window; a move that would leave it does not happen.
void MoveCursor(Program& p, int dx, int dy) {
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(crt.WhereX() + dx, crt.WhereY() + dy);
}

// The received character to the printer, the save file and the screen, as the flags say.
void Show(Program& p, char ch);

void ClearToEndOfScreen(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  crt.ClrEol();
  const int rows = crt.WindowBottom() - crt.WindowTop() + 1;
  for (int row = y + 1; row <= rows; ++row) {
    crt.GotoXY(1, row);
    crt.ClrEol();
  }
  crt.GotoXY(x, y);
}

}  // namespace

bool WaitSequenceByte(Program& p, std::uint8_t& b) {
  pc::Machine& m = p.pc.machine;
  const std::uint64_t start = m.clock.SteadyMs();
  m.WakeBy(start + kSequenceSilenceMs);
  for (;;) {
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) return true;
    if (m.keyboard.Holds(kCtrlA)) return false;
    if (m.clock.SteadyMs() - start >= kSequenceSilenceMs) return false;
    // Keys typed meanwhile wait their turn; without any, the wait sleeps until a byte comes.
    if (m.keyboard.Available())
      m.Delay(1);
    else
      p.pc.bios.KeyAvailable();
  }
}

void ReceiveAndShow(Program& p, char& ch, std::uint16_t& got) {
  std::uint8_t byte = 0;
  FetchByte(p, byte, got);
  if (!got) {
    // Caught up with the line: what was captured goes into the file now, for a reader that
    // follows it (tail -f); a line that never lets up is flushed once a second by the file.
    if (p.flags.SaveFileOpen && p.files.SaveFile.Unflushed() && !p.files.SaveFile.Flush())
      SaveFileFailed(p);
    return;
  }
  got = 0;
  std::uint8_t c = byte & 0x7F;
  if ((byte & 0x80) && p.terminal.EightBitText) [[unlikely]] {
    // A glyph of the PC's character set (box drawing, accented letters). Only a line of 8
    // data bits brings bit 7: the links clear it on a shorter word. The callers (scripts,
    // the expansion, host input) still get the 7-bit value, as stored scripts expect.
    ch = static_cast<char>(c);
    got = c != 0 && c != 127;
    p.terminal.GlyphShown = true;
    Show(p, static_cast<char>(byte));
    return;
  }
  if (p.flags.EmulationActive && TranslateReceived(p, c)) c = p.emulation.DiscardMarker;
  ch = static_cast<char>(c);
  if (c == 0 || c == p.emulation.DiscardMarker || c == 127) return;
  got = 1;
  Show(p, ch);
}

namespace {

void Show(Program& p, char ch) {
  if (p.flags.PrinterOn) PrinterWrite(p, std::string_view(&ch, 1));
  if (p.flags.CaptureOn) SaveFileWrite(p, std::string_view(&ch, 1));
  if (p.flags.ViewFlag && p.flags.DisplayOn && !(ch == kTab && p.terminal.TabsMove)) {
    pc::Crt& crt = p.pc.crt;
    if (!p.emulation.AutoWrap && crt.WhereX() == 80) {
      const int row = crt.WhereY();
      crt.Write(ch);
      if (crt.WhereY() != row && ch != kLineFeed) crt.GotoXY(80, row);
    } else {
      crt.Write(ch);
    }
  }
}

}  // namespace

std::optional<bool> terminal::ReadEightBitSetting(const char* value, std::string& error) {
  const std::string_view text = value ? value : "";
  if (text.empty() || text == "0") return false;
  if (text == "1") return true;
  error = std::string(kEightBitVariable) + "=" + std::string(text) + ": use 1 (on) or 0 (off)";
  return std::nullopt;
}

bool TranslateReceived(Program& p, std::uint8_t c) {
  if (c < 1 || c > 127 || !p.emulation.ReceiveTable[c].present) return false;
  EmulationAction(p, p.emulation.ReceiveTable[c].action & 0xFF);
  return true;
}

void EmulationAction(Program& p, int action) {
  using Action = EmulationActionNumber;
  if (action < 0 || action > 255) return;  // no action has such a number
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
    case Action::kCursorAddress: {
      std::uint8_t first = 0, second = 0;
      if (!WaitSequenceByte(p, first) || !WaitSequenceByte(p, second)) break;
      int a = first - e.CursorOffset + 1;
      int b = second - e.CursorOffset + 1;
      if (e.RowFirst)
        crt.GotoXY(b, a);
      else
        crt.GotoXY(a, b);
      break;
    }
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
    case Action::kLeadIn: {
      std::uint8_t next = 0;
      if (!WaitSequenceByte(p, next)) break;
      if (next >= 1 && next <= 127 && e.LeadInTable[next].present)
        EmulationAction(p, e.LeadInTable[next].action & 0xFF);
      break;
    }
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
    case Action::kControlSequence:
      ControlSequence(p);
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
    default:
      break;  // kNothing and the numbers without a meaning
  }
}

bool TranslateKey(Program& p, char& key) {
  pc::Crt& crt = p.pc.crt;
  const KeyTextEntry* entry = nullptr;
  if (key != 0) {
    std::uint8_t k = static_cast<std::uint8_t>(key);
    if (k < 32) entry = &p.emulation.ControlKeyTable[k];
  } else if (crt.KeyPressed()) {
    std::uint8_t scanCode = static_cast<std::uint8_t>(crt.ReadKey());
    int index = scanCode;
    if (scanCode == p.emulation.PrefixKeyScan) {
      std::uint8_t second = static_cast<std::uint8_t>(crt.ReadKey());
      if (second == 0 && crt.KeyPressed())
        index = static_cast<std::uint8_t>(crt.ReadKey()) - 0x3A;  // F1 is 1 ... F10 is 10
      else
        index = second;
    }
    if (index >= 1 && index <= 127) entry = &p.emulation.ExtendedKeyTable[index];
  }
  if (!entry || !entry->present) return false;
  SendText(p, false, entry->text);
  return true;
}

}  // namespace quorvel
