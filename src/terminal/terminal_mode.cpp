#include "terminal/terminal_mode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "app/capture.h"
#include "app/console.h"
#include "app/printing.h"
#include "app/program.h"
#include "app/startup.h"
#include "base/control_codes.h"
#include "serial/driver.h"
#include "terminal/line_state.h"
#include "terminal/local_commands.h"
#include "terminal/receive.h"
#include "terminal/scrollback.h"
#include "terminal/utf8_text.h"
#include "transfer/zmodem.h"

namespace quorvel {
namespace {

constexpr std::uint16_t kModeVideoOff = 1;  // 80 x 25 text, video off
constexpr std::uint16_t kModeVideoOn = 9;   // 80 x 25 text, video on, blink off

const char* OnOff(bool on) {
  return on ? "ON" : "OFF";
}

TerminalState::Toggles CurrentToggles(const Program& p) {
  return {p.flags.PrinterOn, p.flags.EchoOn, p.flags.CaptureOn};
}

void CopyScreen(Program& p, bool toSaved) {
  pc::Machine& m = p.pc.machine;
  m.Out(pc::cga::kModePort, kModeVideoOff);
  std::uint8_t* screen = m.memory.Screen();
  if (toSaved)
    std::memcpy(p.terminal.SavedScreen.data(), screen, terminal::kSavedScreenBytes);
  else
    std::memcpy(screen, p.terminal.SavedScreen.data(), terminal::kSavedScreenBytes);
  m.Out(pc::cga::kModePort, kModeVideoOn);
}

// The editing line of the recall editor on the screen. Positions are kept in the line (0
// before its first character, its length after the last) and the screen follows them, so
// that a line wrapped onto the next row edits as one on a single row does.
class EditedLine {
 public:
  explicit EditedLine(pc::Crt& crt)
      : crt_(crt),
        sx_(crt.WhereX()),
        y_(crt.WhereY()),
        width_(crt.WindowRight() - crt.WindowLeft() + 1),
        height_(crt.WindowBottom() - crt.WindowTop() + 1) {}

  const HistoryText& Line() const { return line_; }
  std::size_t Length() const { return line_.Length(); }
  std::size_t Position() const { return pos_; }

  void MoveTo(std::size_t pos) {
    pos_ = std::min(pos, Length());
    Place(pos_);
  }
  // A new text in place of the line; the cursor after its end.
  void Replace(const HistoryText& text) {
    const std::size_t old = Length();
    line_ = text;
    pos_ = Length();
    Show(0, old);
  }
  // False when the line is full.
  bool Insert(char c) {
    if (Length() == terminal::kLineLimit) return false;
    line_.Insert(std::string_view(&c, 1), pos_ + 1);
    Show(pos_, Length());
    ++pos_;
    Place(pos_);
    return true;
  }
  bool Overwrite(char c) {
    if (pos_ == Length()) {
      if (Length() == terminal::kLineLimit) return false;
      line_.Append(c);
    } else {
      line_.SetAt(pos_ + 1, c);
    }
    Show(pos_, Length());
    ++pos_;
    Place(pos_);
    return true;
  }
  // The character at a position goes; the rest of the line closes up.
  void Delete(std::size_t at) {
    if (at >= Length()) return;
    const std::size_t old = Length();
    line_.Delete(at + 1, 1);
    Show(at, old);
  }
  // The cursor after the end, for the line end that follows the line.
  void End() { Place(Length()); }

 private:
  void Place(std::size_t at) {
    const int offset = sx_ - 1 + static_cast<int>(at);
    crt_.GotoXY(offset % width_ + 1, y_ + offset / width_);
  }
  // The rows down to the one that holds the cursor after length characters are on the
  // screen: at the bottom the window scrolls, and the line's first row moves up with it.
  void MakeRoom(std::size_t length) {
    const int lastRow = y_ + (sx_ - 1 + static_cast<int>(length)) / width_;
    for (int row = lastRow; row > height_; --row) {
      crt_.GotoXY(1, height_);
      crt_.Write(kLineFeed);
      --y_;
    }
  }
  // Redraws from a position to the end, blanking what an older, longer line left behind;
  // the cursor goes back to the line's position.
  void Show(std::size_t from, std::size_t oldLength) {
    MakeRoom(std::max(Length(), oldLength));
    Place(from);
    crt_.WriteGlyphs(line_.Copy(from + 1, Length()));
    if (oldLength > Length()) crt_.WriteGlyphs(std::string(oldLength - Length(), ' '));
    Place(pos_);
  }

  pc::Crt& crt_;
  int sx_, y_;
  const int width_, height_;
  HistoryText line_;
  std::size_t pos_ = 0;
};

// The cursor to the next of the columns 1, 9, 17 ... 73, blanking the columns it passes; past
// 73 the row is filled and the cursor wraps to the next row's first column, as text does, or
// stays in the last column while AutoWrap is off.
void MoveToNextTabStop(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int lastColumn = crt.WindowRight() - crt.WindowLeft() + 1;
  const int stop = x - (x - 1) % 8 + 8;
  if (stop <= lastColumn || p.emulation.AutoWrap) {
    for (int column = x; column < stop && column <= lastColumn; ++column)
      crt.Write(' ');
  } else {
    for (int column = x; column < lastColumn; ++column)
      crt.Write(' ');
  }
}

// A typed key to the line: sent, echoed, printed and captured as the toggles say, and kept
// in the line history.
void SendTypedKey(Program& p, char ch, std::uint16_t& got) {
  pc::Crt& crt = p.pc.crt;
  got = 1;
  // On a UTF-8 line a character above 127 goes out (and into the printer and the save
  // file, beside what is received) as UTF-8.
  std::string utf8;
  if (p.terminal.Utf8Text && (ch & 0x80) && !p.flags.EmulationActive) [[unlikely]]
    utf8 = KeyAsUtf8(static_cast<std::uint8_t>(ch));
  const std::string_view bytes = utf8.empty() ? std::string_view(&ch, 1) : utf8;
  for (char byte : bytes)
    SendByte(p, static_cast<std::uint8_t>(byte));
  if (p.flags.EchoOn) {
    crt.Write(ch);
    if (p.flags.PrinterOn) PrinterWrite(p, bytes);
  }
  if (p.flags.CaptureOn) SaveFileWrite(p, bytes);
  if (!p.flags.EmulationActive) {
    HistoryText& entry = p.terminal.LineHistory[p.terminal.HistoryIndex];
    if (ch == kReturn)
      NextHistoryLine(p);
    else if (ch == kBackspace)
      entry.Truncate(entry.Length() > 0 ? entry.Length() - 1 : 0);
    else
      entry.Append(ch);
  }
}

}  // namespace

void LoadFunctionKeys(Program& p) {
  auto& texts = p.terminal.FunctionKeyTexts;
  for (auto& text : texts)
    text.Clear();
  pc::DosFile file;
  if (p.pc.dos.OpenRead(p.terminal.FunctionKeyFileName, file) != pc::dos::kOk) return;
  std::string content;
  std::uint8_t buffer[512];
  // Ten lines of 64 characters are all that is used; reading stops once they are in.
  while (content.size() < 64 * 1024) {
    std::size_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), n);
  }
  // A DOS text file: a Ctrl-Z ends it, and CR, LF or CR LF ends a line.
  std::string_view rest(content);
  rest = rest.substr(0, rest.find(kCtrlZ));
  for (std::size_t key = 1; key <= 10 && !rest.empty(); ++key) {
    const std::size_t end = rest.find_first_of("\r\n");
    texts[key] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    const bool crLf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
    rest.remove_prefix(end + (crLf ? 2 : 1));
  }
}

void StatusLine(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int x = crt.WhereX();
  const int y = crt.WhereY();
  crt.Window(1, 1, 80, 1);
  crt.TextBackground(p.console.AlternateBackground);
  crt.TextColor(p.console.AlternateText);
  crt.ClrScr();
  SetHighlight(p, true);
  const TerminalState::Toggles shown = CurrentToggles(p);
  if (p.terminal.LineState.on) {
    crt.GotoXY(1, 1);
    crt.Write(LineStateText(p));
  } else {
    crt.GotoXY(5, 1);
    crt.Write("To Exit Terminal Mode hit Ctrl A      Printer ");
    crt.Write(OnOff(shown.printer));
    crt.Write("  Echo ");
    crt.Write(OnOff(shown.echo));
    crt.Write("  Capture ");
    crt.Write(OnOff(shown.capture));
  }
  p.terminal.StatusShown = shown;
  SetHighlight(p, false);
  crt.Window(1, 2, 80, 25);
  crt.TextBackground(p.console.MainBackground);
  crt.TextColor(p.console.NormalText);
  crt.GotoXY(x, y);
}

void SaveScreen(Program& p) {
  CopyScreen(p, true);
  p.terminal.SavedColumn = static_cast<std::uint16_t>(p.pc.crt.WhereX());
  p.terminal.SavedRow = static_cast<std::uint16_t>(p.pc.crt.WhereY());
}

void RestoreScreen(Program& p) {
  CopyScreen(p, false);
  p.pc.crt.GotoXY(p.terminal.SavedColumn, p.terminal.SavedRow);
}

void NextHistoryLine(Program& p) {
  int& index = p.terminal.HistoryIndex;
  index = index == static_cast<int>(terminal::kHistoryLines) ? 1 : index + 1;
  p.terminal.LineHistory[index].Clear();
}

void TerminalMode(Program& p) {
  pc::Crt& crt = p.pc.crt;
  TerminalState& t = p.terminal;
  LoadFunctionKeys(p);
  if (t.ScreenSaved)
    RestoreScreen(p);
  else
    crt.ClrScr();
  if (!p.flags.EmulationActive) StatusLine(p);
  const bool viewFlag = p.flags.ViewFlag;
  const bool displayOn = p.flags.DisplayOn;
  p.flags.ViewFlag = p.flags.DisplayOn = true;
  // Restored however the loop is left: a nested terminal mode (Ctrl-T at a poll) ends inside
  // another routine that shows TABs as they are.
  struct RestoredOnLeaving {
    bool& flag;
    const bool was = flag;
    ~RestoredOnLeaving() { flag = was; }
  } tabsMove{t.TabsMove}, running{t.Running};
  t.TabsMove = true;
  t.Running = true;
  // Rows that leave the window go to the scrollback while the loop runs.
  ScrollbackSession scrollback(p);
  for (;;) {
    // While the view is up, what the pass takes from the line is counted on its status line.
    const std::uint16_t tail = t.Scrollback.Open ? p.serial.RingTail : 0;
    ReceiveAndShow(p, t.Character, t.Got);
    // A glyph whose 7-bit value is a TAB (0x89) is a character, not a move to the next stop.
    const bool glyph = std::exchange(t.GlyphShown, false);
    if (t.Got == 1 && t.Character == kTab && !glyph && !t.Hex.on) MoveToNextTabStop(p);
    if (t.Got == 1 && ZmodemStartSeen(p, t.Character)) {
      CloseScrollback(p);  // the transfer's lines are shown on the live screen
      CloseLocalHelp(p);
      ZmodemAutoReceive(p);
    }
    if (t.HelpOpen) {
      HelpStep(p, t.Character, t.Got);
    } else if (t.Scrollback.Open) {
      const std::uint16_t now = p.serial.RingTail;
      ScrollbackStep(p, (now + serial::kRingSize - tail) % serial::kRingSize, t.Character, t.Got);
    } else {
      KeyStep(p, t.Character, t.Got);
    }
    if (t.Got == 1 && t.Character == kCtrlA) break;
    if (t.Got == 1) t.FailureShown = false;  // a key: the status line may come back
    if (!p.flags.EmulationActive && !t.FailureShown &&
        (!(t.StatusShown == CurrentToggles(p)) || (t.LineState.on && LineStateChanged(p))))
      StatusLine(p);
  }
  scrollback.End();
  CloseLocalHelp(p);
  SaveScreen(p);
  t.ScreenSaved = true;
  // The remote's colours (a blink left on included) stay on its screen, not the program's.
  crt.TextColor(p.console.NormalText);
  crt.TextBackground(p.console.MainBackground);
  p.flags.ViewFlag = viewFlag;
  p.flags.DisplayOn = displayOn;
  crt.Window(1, 1, 80, 25);  // also the whole screen to scroll again, whatever a remote set
  crt.ShowCursor(true);      // a remote may have hidden it
  crt.ClrScr();
}

void KeyStep(Program& p, char& ch, std::uint16_t& got) {
  pc::Crt& crt = p.pc.crt;
  TerminalState& t = p.terminal;
  got = 0;
  if (t.PrefixPending && LocalCommandTimedOut(p)) {
    ch = kCtrlBracket;  // Ctrl-] and nothing after it: it goes as typed
    SendTypedKey(p, ch, got);
    return;
  }
  if (!crt.KeyPressed()) return;
  ch = crt.ReadKey();
  const char discard = static_cast<char>(p.emulation.DiscardMarker);
  int scanCode = -1;  // an extended key's, once it has been read
  if (std::exchange(t.PrefixPending, false)) {
    if (ch == 0) scanCode = static_cast<std::uint8_t>(crt.ReadKey());
    if (RunLocalCommand(p, ch, scanCode)) {
      ch = discard;
      return;
    }
    // Not a command's key: Ctrl-] goes, and then the key as it would have without it.
    const char key = ch;
    ch = kCtrlBracket;
    SendTypedKey(p, ch, got);
    if (key == kCtrlBracket) return;
    ch = key;
  }
  if (LocalKey(p, ch, scanCode)) ch = discard;
  if (p.flags.EmulationActive && static_cast<std::uint8_t>(ch) < 32 &&
      TranslateKey(p, ch, scanCode))
    ch = discard;
  if (ch != discard && ch != kCtrlA) SendTypedKey(p, ch, got);
  if (ch == kCtrlA) got = 1;
}

bool LocalKey(Program& p, char& ch, int scanCode) {
  pc::Crt& crt = p.pc.crt;
  const bool emulation = p.flags.EmulationActive;
  switch (ch) {
    case kCtrlC:
      if (p.settings.ctrlCToLine) return false;  // sent like any other key
      ShutDown(p);
    case kCtrlK:
      SendBreak(p);
      return true;
    case kCtrlL:
      crt.ClrScr();
      return true;
    case kCtrlO:
      SendByte(p, static_cast<std::uint8_t>(crt.ReadKey()));
      return true;
    case kCtrlY:
      if (!emulation) {
        if (p.flags.SaveFileOpen) p.flags.CaptureOn = !p.flags.CaptureOn;
        StatusLine(p);
      }
      return true;
    case kCtrlE:
      if (!emulation) {
        p.flags.EchoOn = !p.flags.EchoOn;
        StatusLine(p);
      }
      return true;
    case kCtrlP:
      if (!emulation) {
        p.flags.PrinterOn = !p.flags.PrinterOn && PrinterStart(p);
        StatusLine(p);
      }
      return true;
    case kCtrlBracket:
      BeginLocalCommand(p);
      return true;
    case kCtrlBackslash:
      return true;
    case 0: {
      if (emulation) return false;  // left for the emulation's key table
      if (scanCode < 0) scanCode = static_cast<std::uint8_t>(crt.ReadKey());
      if (scanCode == pc::scan::kDown) {
        RecallEditor(p);
        ch = kCtrlBackslash;
        return true;
      }
      if (scanCode >= pc::scan::kF1 && scanCode <= pc::scan::kF10) {
        TerminalState& t = p.terminal;
        t.LineHistory[t.HistoryIndex] = t.FunctionKeyTexts[scanCode - 0x3A];
        NextHistoryLine(p);
        RecallEditor(p);
        ch = kCtrlBackslash;
        return true;
      }
      ch = static_cast<char>(scanCode);
      switch (ch) {
        case kCtrlE:
        case kCtrlK:
        case kCtrlL:
        case kCtrlO:
        case kCtrlP:
        case kCtrlY:
        case kCtrlBackslash:
        case kCtrlBracket:
          return true;
        default:
          return false;  // sent as it is: Up (scan code 0x48) sends the letter H
      }
    }
    default:
      return false;
  }
}

void RecallEditor(Program& p) {
  pc::Crt& crt = p.pc.crt;
  TerminalState& t = p.terminal;
  EditedLine edited(crt);
  bool insert = false;
  int k = t.HistoryIndex - 1 == 0 ? 10 : t.HistoryIndex - 1;
  edited.Replace(t.LineHistory[k]);
  for (;;) {
    char key = crt.ReadKey();
    if (key == kReturn) break;
    if (key == kBackspace || key == kEscape || key == 0) {
      // Only an extended key brings a code behind it; a key typed ahead after Backspace or
      // Esc is the user's next key, not a cursor code, and must not be swallowed.
      if (key == 0 && crt.KeyPressed()) {
        const std::uint8_t code = static_cast<std::uint8_t>(crt.ReadKey());
        switch (code) {
          case pc::scan::kLeft:
            if (edited.Position() > 0) edited.MoveTo(edited.Position() - 1);
            break;
          case pc::scan::kRight:
            edited.MoveTo(edited.Position() + 1);
            break;
          case pc::scan::kEnd:
            edited.MoveTo(edited.Length());
            break;
          case pc::scan::kHome:
            edited.MoveTo(0);
            break;
          case pc::scan::kDelete:
            edited.Delete(edited.Position());  // the character under the cursor
            break;
          case pc::scan::kInsert:
            insert = !insert;
            break;
          case pc::scan::kUp:
          case pc::scan::kDown:
            if (code == pc::scan::kUp)
              k = k == 10 ? 1 : k + 1;
            else
              k = k == 1 ? 10 : k - 1;
            edited.Replace(t.LineHistory[k]);
            break;
          default:
            break;
        }
      }
      if (key == kBackspace && edited.Position() > 0) {
        edited.MoveTo(edited.Position() - 1);
        edited.Delete(edited.Position());
      } else if (key == kEscape) {
        edited.Replace(HistoryText());
      }
      continue;
    }
    // A full line takes no more: the bell says so, rather than a character shown and lost.
    if (!(insert ? edited.Insert(key) : edited.Overwrite(key))) crt.Bell();
  }
  edited.End();
  crt.WriteLn();
  const HistoryText line = edited.Line();
  SendText(p, true, line);
  if (p.flags.CaptureOn) SaveFileWrite(p, line.Str() + "\r\n");
  t.LineHistory[t.HistoryIndex].Append(line);
  NextHistoryLine(p);
}

}  // namespace quorvel
