/*
 * Looks up the key typed after a prefix key in a table of commands, and draws a help screen from
 * that same table. BeginLocalCommand sets a deadline, LocalCommandTimedOut is polled against it,
 * and RunLocalCommand runs the first row that matches, without touching PrefixPending itself. The
 * help is written straight into the memory of a second display page; HelpOpen records that this
 * page is showing, from ShowLocalHelp until CloseLocalHelp selects page 0 again.
 */
#include "terminal/local_commands.h"

#include <cctype>
#include <string>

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

// Text on the help's page, cell by cell: the live screen (page 0) is not touched.
class HelpPage {
 public:
  // Every cell is repainted at each opening, so nothing from an earlier drawing stays, and the
  // colours are those the console has now.
  explicit HelpPage(Program& p)
      : cells_(p.pc.machine.memory.ScreenPage(terminal::kHelpPage)),
        normal_(Attribute(p.console.MainBackground, p.console.NormalText)),
        highlight_(Attribute(p.console.MainBackground, p.console.HighlightText)),
        title_(Attribute(p.console.AlternateBackground, p.console.AlternateText)) {
    for (int row = 1; row <= pc::kScreenRows; ++row)
      Fill(row, row == 1 ? title_ : normal_);
  }
  // At a 1-based column and row, cut at the row's end.
  void Put(int column, int row, std::string_view text, bool highlighted = false) {
    for (std::size_t i = 0; i < text.size() && column + static_cast<int>(i) <= pc::kScreenColumns;
         ++i) {
      std::uint8_t* cell = Cell(column + static_cast<int>(i), row);
      cell[0] = static_cast<std::uint8_t>(text[i]);
      // Without highlighting the attribute that Fill gave stays, which is how the heading on row 1
      // keeps the title colours.
      if (highlighted) cell[1] = highlight_;
    }
  }
  void Key(int column, int row, std::string_view key, std::string_view help) {
    Put(column, row, key, true);
    Put(column + 10, row, help);
  }

 private:
  // Background in bits 4 to 6, text in the low four: background 1 with text 14 gives 0x1E. The
  // mask keeps bit 7 clear whatever the background.
  static std::uint8_t Attribute(int background, int text) {
    return static_cast<std::uint8_t>((background & 0x07) << 4 | (text & 0x0F));
  }
  // Two bytes a cell, the character and then its attribute; column 1 of row 1 is offset 0. There
  // is no bounds check, so callers must pass places on the screen.
  std::uint8_t* Cell(int column, int row) {
    return cells_ + ((row - 1) * pc::kScreenColumns + column - 1) * 2;
  }
  void Fill(int row, std::uint8_t attribute) {
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      Cell(column, row)[0] = ' ';
      Cell(column, row)[1] = attribute;
    }
  }

  std::uint8_t* cells_;
  const std::uint8_t normal_, highlight_, title_;
};

// Rows follow from the table sizes: ten plain keys fill rows 3 to 7, the note is on 8, the Ctrl-]
// heading on 10, nine commands on 11 to 19 and the closing two lines on 20 and 21. Each added
// command moves the end down one row, towards the last line of the screen.
void DrawHelp(Program& p) {
  HelpPage page(p);
  page.Put(5, 1, "Terminal mode's local keys");
  auto plain = [&](int column, int row, const PlainKey& key) {
    const bool toLine = key.key == "Ctrl-C" && p.settings.ctrlCToLine;
    page.Key(column, row, key.key, toLine ? "sent to the line (QUORVEL_CTRL_C)" : key.help);
  };
  // Rounded up, so an odd key out would stand alone on the left. With ten keys half is 5, and
  // Ctrl-A shares its row with entry 5, Ctrl-Y.
  const std::size_t half = (std::size(kPlainKeys) + 1) / 2;
  int row = 3;
  for (std::size_t i = 0; i < half; ++i, ++row) {
    plain(3, row, kPlainKeys[i]);
    if (i + half < std::size(kPlainKeys)) plain(42, row, kPlainKeys[i + half]);
  }
  page.Put(3, row++, "* not in emulation mode, where they are the remote's keys");
  ++row;
  page.Put(
      3, row++,
      "Ctrl-] and then, within " + std::to_string(terminal::kLocalCommandMs / 1000) + " seconds:");
  for (const LocalCommand& command : kLocalCommands)
    page.Key(5, row++, command.keyName, command.help);
  page.Key(5, row++, "Ctrl-]", "send Ctrl-] itself (so does the time running out)");
  page.Key(5, row, "", "any other key: Ctrl-] is sent, then the key as typed");
  const std::string_view last = "Any key returns to the terminal screen";
  page.Put(3, pc::kScreenRows, last);
  // The cursor call counts from 0 where Put counts from 1: text from column 3 starts at 2 here,
  // and adding its length puts the cursor just after it.
  p.pc.bios.SetPageCursor(terminal::kHelpPage, 2 + static_cast<int>(last.size()),
                          pc::kScreenRows - 1);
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

// True once for each prefix, since reporting it clears PrefixPending. A prefix begun at 10000 ms
// is still open at 12999 and over at 13000.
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
    // An extended key is matched by scan code alone and a character by keys alone. Rows without a
    // scan code hold 0, so 0 must not count as a match. The typed character is put in upper case
    // first, so letters in the table must be capitals.
    const bool chosen = scanCode >= 0
                            ? command.scanCode != 0 && command.scanCode == scanCode
                            : key != 0 && command.keys.find(upper) != std::string_view::npos;
    if (!chosen) continue;
    command.run(p);
    return true;
  }
  return false;
}

// Drawn before the page is selected, so the screen changes to a finished page.
void ShowLocalHelp(Program& p) {
  DrawHelp(p);
  p.pc.bios.SelectDisplayPage(terminal::kHelpPage);
  p.terminal.HelpOpen = true;
}

void CloseLocalHelp(Program& p) {
  if (!p.terminal.HelpOpen) return;
  p.terminal.HelpOpen = false;
  p.pc.bios.SelectDisplayPage(0);
}

void HelpStep(Program& p, char& ch, std::uint16_t& got) {
  pc::Crt& crt = p.pc.crt;
  got = 0;
  if (!crt.KeyPressed()) return;
  ch = crt.ReadKey();
  if (ch == 0) crt.ReadKey();  // an extended key closes it too, scan code and all
  // The closing key is replaced by the discard marker, so the caller does not get it as typed;
  // while no key is waiting, ch is left as it was.
  ch = static_cast<char>(p.emulation.DiscardMarker);
  CloseLocalHelp(p);
}

}  // namespace quorvel
