#include "terminal/local_commands.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "app/console.h"
#include "app/program.h"
#include "terminal/line_state.h"
#include "terminal/receive.h"
#include "terminal/received_views.h"
#include "terminal/scrollback.h"

namespace quorvel {
namespace {

// The key after Ctrl-], what the help calls it and says of it, and the routine it runs.
// One row a command: the help screen lists them in this order.
constexpr LocalCommand kLocalCommands[] = {
    {"?H", 0, "? or H", "this help screen", ShowLocalHelp},
    {"X", 0, "X", "hex view of received bytes on or off", ToggleHexView},
    {"T", 0, "T", "timestamps on received lines on or off", ToggleTimestamps},
    {"L", 0, "L", "the line's state on the status line on or off", ToggleLineState},
    {"D", 0, "D", "DTR off or on", ToggleDtr},
    {"R", 0, "R", "RTS off or on", ToggleRts},
    {"B", 0, "B", "send a break (as Ctrl-K)", LocalBreak},
    {"", pc::scan::kPageUp, "PgUp", "the scrollback, a page up from the live screen",
     [](Program& p) { OpenScrollback(p, true); }},
    {"S", 0, "S", "the scrollback, at the live screen",
     [](Program& p) { OpenScrollback(p, false); }},
};

// The keys of terminal mode itself, two to a row on the help screen.
struct PlainKey {
  std::string_view key;
  std::string_view help;
};
constexpr PlainKey kPlainKeys[] = {
    {"Ctrl-A", "leave for the main menu"},
    {"Ctrl-C", "end the program"},
    {"Ctrl-K", "send a break"},
    {"Ctrl-L", "clear the screen"},
    {"Ctrl-O", "send the next key as it is"},
    {"Ctrl-Y", "capture on or off *"},
    {"Ctrl-E", "echo on or off *"},
    {"Ctrl-P", "printer on or off *"},
    {"Down", "edit a line typed before *"},
    {"F1-F10", "edit a function-key text *"},
};

// The terminal screen as the help found it: cells, cursor, window, colours, scroll region.
class CoveredScreen {
 public:
  explicit CoveredScreen(Program& p) : p_(p) {
    pc::Crt& crt = p.pc.crt;
    std::memcpy(cells_.data(), p.pc.machine.memory.Screen(), cells_.size());
    left_ = crt.WindowLeft();
    top_ = crt.WindowTop();
    right_ = crt.WindowRight();
    bottom_ = crt.WindowBottom();
    regionTop_ = crt.ScrollRegionTop();
    regionBottom_ = crt.ScrollRegionBottom();
    x_ = crt.WhereX();
    y_ = crt.WhereY();
    attr_ = crt.TextAttr();
    cursorType_ = p.pc.machine.memory.Read(pc::bda::kSegment, pc::bda::kCursorStartLine);
  }
  void Restore() {
    pc::Crt& crt = p_.pc.crt;
    std::memcpy(p_.pc.machine.memory.Screen(), cells_.data(), cells_.size());
    crt.Window(left_, top_, right_, bottom_);
    crt.SetScrollRegion(regionTop_, regionBottom_);  // after the window, which resets it
    crt.GotoXY(x_, y_);
    crt.SetTextAttr(attr_);
    crt.ShowCursor((cursorType_ & 0x20) == 0);
  }

 private:
  Program& p_;
  std::array<std::uint8_t, pc::kScreenBytes> cells_{};
  int left_, top_, right_, bottom_, regionTop_, regionBottom_, x_, y_;
  std::uint8_t attr_;
  std::uint8_t cursorType_;
};

void WriteKey(Program& p, int column, int row, std::string_view key, std::string_view help) {
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(column, row);
  SetHighlight(p, true);
  crt.Write(key);
  SetHighlight(p, false);
  crt.GotoXY(column + 10, row);
  crt.Write(help);
}

void DrawHelp(Program& p) {
  pc::Crt& crt = p.pc.crt;
  crt.Window(1, 1, 80, 25);
  crt.ShowCursor(false);
  crt.TextBackground(p.console.AlternateBackground);
  crt.TextColor(p.console.AlternateText);
  crt.GotoXY(1, 1);
  crt.ClrEol();
  crt.GotoXY(5, 1);
  crt.Write("Terminal mode's local keys");
  crt.TextBackground(p.console.MainBackground);
  crt.TextColor(p.console.NormalText);
  for (int row = 2; row <= 25; ++row) {
    crt.GotoXY(1, row);
    crt.ClrEol();
  }
  auto writePlain = [&](int column, int row, const PlainKey& key) {
    const bool toLine = key.key == "Ctrl-C" && p.settings.ctrlCToLine;
    WriteKey(p, column, row, key.key, toLine ? "sent to the line (QUORVEL_CTRL_C)" : key.help);
  };
  const std::size_t half = (std::size(kPlainKeys) + 1) / 2;
  int row = 3;
  for (std::size_t i = 0; i < half; ++i, ++row) {
    writePlain(3, row, kPlainKeys[i]);
    if (i + half < std::size(kPlainKeys)) writePlain(42, row, kPlainKeys[i + half]);
  }
  crt.GotoXY(3, row++);
  crt.Write("* not in emulation mode, where they are the remote's keys");
  ++row;
  crt.GotoXY(3, row++);
  crt.Write("Ctrl-] and then, within " + std::to_string(terminal::kLocalCommandMs / 1000) +
            " seconds:");
  for (const LocalCommand& command : kLocalCommands)
    WriteKey(p, 5, row++, command.keyName, command.help);
  WriteKey(p, 5, row++, "Ctrl-]", "send Ctrl-] itself (so does the time running out)");
  WriteKey(p, 5, row, "", "any other key: Ctrl-] is sent, then the key as typed");
  crt.GotoXY(3, 25);
  crt.Write("Any key returns to the terminal screen");
}

}  // namespace

std::span<const LocalCommand> LocalCommands() {
  return kLocalCommands;
}

void BeginLocalCommand(Program& p) {
  pc::Machine& m = p.pc.machine;
  p.terminal.PrefixPending = true;
  p.terminal.PrefixDeadlineMs = m.clock.SteadyMs() + terminal::kLocalCommandMs;
  m.WakeBy(p.terminal.PrefixDeadlineMs);
}

bool LocalCommandTimedOut(Program& p) {
  TerminalState& t = p.terminal;
  if (!t.PrefixPending) return false;
  pc::Machine& m = p.pc.machine;
  if (m.clock.SteadyMs() < t.PrefixDeadlineMs) {
    m.WakeBy(t.PrefixDeadlineMs);  // each wait ends by then
    return false;
  }
  t.PrefixPending = false;
  return true;
}

bool RunLocalCommand(Program& p, char key, int scanCode) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  for (const LocalCommand& command : kLocalCommands) {
    const bool chosen = scanCode >= 0
                            ? command.scanCode != 0 && command.scanCode == scanCode
                            : key != 0 && command.keys.find(upper) != std::string_view::npos;
    if (!chosen) continue;
    command.run(p);
    return true;
  }
  return false;
}

void ShowLocalHelp(Program& p) {
  pc::Crt& crt = p.pc.crt;
  CoveredScreen covered(p);
  DrawHelp(p);
  // The far end is not held up while the help is read: its bytes wait in the hold.
  for (;;) {
    HoldReceived(p);
    if (crt.KeyPressed()) break;
  }
  if (crt.ReadKey() == 0) crt.ReadKey();  // an extended key closes it too, scan code and all
  covered.Restore();
}

}  // namespace quorvel
