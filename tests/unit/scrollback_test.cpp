// The scrollback: the ring of rows, what terminal mode keeps in it, and the view over the
// live screen (moves, search, the live screen left alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation_run.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal/scrollback.h"
#include "terminal/terminal_mode.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

constexpr int kColumns = ScrollbackRing::kColumns;

// A row of cells: the text, then blanks, all in one attribute.
std::vector<std::uint8_t> Cells(std::string_view text, std::uint8_t attribute = 0x07) {
  std::vector<std::uint8_t> cells(ScrollbackRing::kRowBytes);
  for (int column = 0; column < kColumns; ++column) {
    cells[column * 2] = column < static_cast<int>(text.size()) ? text[column] : ' ';
    cells[column * 2 + 1] = attribute;
  }
  return cells;
}

std::string Text(const std::uint8_t* cells) {
  std::string text;
  for (int column = 0; column < kColumns; ++column)
    text += static_cast<char>(cells[column * 2]);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

TEST(ScrollbackRingTest, KeepsTheLastRowsWithTheirAttributesAndForgetsTheOldest) {
  ScrollbackRing ring;
  EXPECT_EQ(ring.Size(), 0u);
  EXPECT_EQ(ring.Row(0), nullptr);
  const std::uint64_t pushed = 10'005;  // 10,000 rows are kept
  for (std::uint64_t n = 0; n < pushed; ++n)
    ring.Push(Cells("row " + std::to_string(n), static_cast<std::uint8_t>(n)).data());
  EXPECT_EQ(ring.Total(), pushed);
  EXPECT_EQ(ring.Size(), 10'000u);
  EXPECT_EQ(ring.First(), 5u);
  EXPECT_EQ(ring.Row(4), nullptr) << "overwritten by the wrap";
  EXPECT_EQ(ring.Row(pushed), nullptr) << "not yet kept";
  for (const std::uint64_t n : {5, 6, 9'999, 10'000, 10'004}) {
    SCOPED_TRACE(n);
    ASSERT_NE(ring.Row(n), nullptr);
    EXPECT_EQ(Text(ring.Row(n)), "row " + std::to_string(n));
    EXPECT_EQ(ring.Row(n)[1], static_cast<std::uint8_t>(n));
    EXPECT_EQ(ring.Row(n)[kColumns * 2 - 1], static_cast<std::uint8_t>(n));
  }
  ring.Clear();
  EXPECT_EQ(ring.Total(), 0u);
  EXPECT_EQ(ring.Row(5), nullptr);
}

TEST(ScrollbackRingTest, FindInRow) {
  const std::string last = std::string(76, '.') + "tail";
  struct Case {
    std::string row, text;
    int from, column;
  };
  const Case cases[] = {
      {"hello world", "world", 0, 6},
      {"hello world", "WORLD", 0, 6},  // letters of either case
      {"Hello World", "o w", 0, 4},
      {"hello world", "world", 7, -1},  // only from the column on
      {"abab", "ab", 1, 2},
      {last, "tail", 0, 76},  // up to the last column
      {last, "tails", 0, -1},
      {"hello", "", 0, -1},
      {"hello", std::string(81, 'h'), 0, -1},
      {"hello", "help", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row + " / " + c.text);
    EXPECT_EQ(FindInRow(Cells(c.row).data(), c.text, c.from), c.column);
  }
}

std::string Lines(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n)
    text += "line " + std::to_string(n) + "\r\n";
  return text;
}

class KeptRowsTest : public ::testing::Test {
 protected:
  KeptRowsTest() { CommSettings(p, '2'); }
  // Terminal mode until the bytes and keys are used up, on the screen of the last run.
  void Run() {
    if (ran_) {
      SaveScreen(p);
      p.terminal.ScreenSaved = true;
    }
    ran_ = true;
    t.RunUntilStalled([&] { TerminalMode(p); });
  }
  std::vector<std::string> Kept() {
    std::vector<std::string> rows;
    const ScrollbackRing& ring = p.terminal.Scrollback.Ring;
    for (std::uint64_t n = ring.First(); n < ring.Total(); ++n)
      rows.push_back(Text(ring.Row(n)));
    return rows;
  }

  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  bool ran_ = false;
};

TEST_F(KeptRowsTest, RowsScrolledOffTheTopAndClearedRowsAreKept) {
  t.Receive(Lines(1, 30));
  Run();
  // 24 rows under the status line: lines 8..30 and the empty row the cursor is on.
  EXPECT_EQ(Kept(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5",
                                              "line 6", "line 7"}));
  EXPECT_EQ(t.Row(2).substr(0, 7), "line 8 ");
  // The status line redrawn (Ctrl-E twice) is not the terminal's; Ctrl-L's clear keeps what
  // stood on the screen, down to its last row with text.
  t.Type("\x05\x05\x0c");
  Run();
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 7u + 23u);
  EXPECT_EQ(kept[7], "line 8");
  EXPECT_EQ(kept.back(), "line 30");
  EXPECT_EQ(t.Row(2), std::string(80, ' '));
  // A clear of a blank screen keeps nothing; leaving terminal mode keeps nothing.
  t.Type("\x0c\x01");
  SaveScreen(p);
  TerminalMode(p);
  EXPECT_EQ(Kept().size(), 30u);
  // Outside terminal mode nothing is kept.
  for (int i = 0; i < 30; ++i)
    t.pc().crt.WriteLn("menu");
  EXPECT_EQ(Kept().size(), 30u);
}

// In emulation mode: the whole screen is the window; colours are kept; a scroll region that
// is not the whole window keeps nothing (a full-screen program's scrolling is not history);
// ESC [ 2 J keeps the screen it clears.
TEST(KeptRowsEmulationTest, ColoursAreKeptButAScrollRegionsRowsAreNot) {
  testing::EmulationRun run("ansi.emu");
  Program& p = run.Machine().program();
  const ScrollbackRing& ring = p.terminal.Scrollback.Ring;
  run.Receive("\x1b[31mred\x1b[0m\r\n" + Lines(2, 26));
  ASSERT_EQ(ring.Size(), 2u);
  EXPECT_EQ(Text(ring.Row(0)), "red");
  EXPECT_EQ(ring.Row(0)[1], 0x04) << "red on black, as the screen had it";
  EXPECT_EQ(Text(ring.Row(1)), "line 2");

  run.Receive("\x1b[5;20r\x1b[20;1H" + Lines(100, 110) + "\x1b[r");
  EXPECT_EQ(ring.Size(), 2u) << "a region's scroll is not kept";
  EXPECT_EQ(run.Trimmed(19), "line 110");

  run.Receive("\x1b[2J");
  EXPECT_EQ(ring.Size(), 2u + 24u) << "the cleared screen, down to its last row with text";
  EXPECT_EQ(Text(ring.Row(2)), "line 3");
  EXPECT_EQ(run.Trimmed(1), "");
}

// The view, driven key by key over a ring of 40 rows and a live screen of 24.
class ScrollbackViewTest : public ::testing::Test {
 protected:
  ScrollbackViewTest() {
    for (int n = 1; n <= 40; ++n)
      p.terminal.Scrollback.Ring.Push(
          Cells("kept " + std::to_string(n), static_cast<std::uint8_t>(n)).data());
    pc::Crt& crt = t.pc().crt;
    crt.Window(1, 2, 80, 25);
    for (int n = 1; n <= 24; ++n) {
      crt.GotoXY(1, n);
      crt.Write("live " + std::to_string(n));
    }
  }
  // The keys, each taken by a step of the view.
  void Keys(std::string_view keys) {
    t.Type(keys);
    Steps();
  }
  void Key(std::uint8_t scanCode) {
    t.TypeExtended(scanCode);
    Steps();
  }
  void Steps() {
    while (t.machine().keyboard.Available()) {
      char ch = 0;
      std::uint16_t got = 0;
      ScrollbackStep(p, 0, ch, got);
    }
  }
  // Rows of the view's page, 1-based.
  std::string ViewRow(int row) {
    return Text(t.machine().memory.ScreenPage(scrollback::kViewPage) + (row - 1) * kColumns * 2);
  }
  std::uint8_t ViewAttr(int column, int row) {
    return t.machine().memory.ScreenPage(
        scrollback::kViewPage)[((row - 1) * kColumns + column - 1) * 2 + 1];
  }

  TestMachine t;
  Program& p = t.program();
};

TEST_F(ScrollbackViewTest, MovesThroughTheRingAndTheLiveScreen) {
  OpenScrollback(p, true);
  EXPECT_EQ(t.machine().memory.DisplayedPage(), scrollback::kViewPage);
  struct Step {
    const char* name;
    std::uint8_t scanCode;
    std::string top, bottom;
  };
  const Step steps[] = {
      {"opened a page up", 0, "kept 17", "kept 40"},
      {"up a row", pc::scan::kUp, "kept 16", "kept 39"},
      {"a page down", pc::scan::kPageDown, "kept 40", "live 23"},
      {"down a row", pc::scan::kDown, "live 1", "live 24"},
      {"no further than the end", pc::scan::kDown, "live 1", "live 24"},
      {"home", pc::scan::kHome, "kept 1", "kept 24"},
      {"no further than the first", pc::scan::kPageUp, "kept 1", "kept 24"},
      {"end", pc::scan::kEnd, "live 1", "live 24"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.scanCode) Key(step.scanCode);
    EXPECT_EQ(ViewRow(1), step.top);
    EXPECT_EQ(ViewRow(24), step.bottom);
  }
  EXPECT_EQ(ViewAttr(1, 1), 0x07) << "the live screen's own colours";
  Key(pc::scan::kHome);
  EXPECT_EQ(ViewAttr(1, 1), 1) << "a kept row's colours";
  EXPECT_NE(ViewRow(25).find("Scrollback 1-24 of 64"), std::string::npos) << ViewRow(25);
  Keys("q");
  EXPECT_FALSE(p.terminal.Scrollback.Open);
  EXPECT_EQ(t.machine().memory.DisplayedPage(), 0);
  EXPECT_EQ(t.Row(2).substr(0, 6), "live 1");
}

// What the line brings while the view is up is counted on its status line, drawn at most
// every 40 ms however many passes bring bytes, and the live rows it shows follow.
TEST_F(ScrollbackViewTest, TheStatusLineCountsWhatCameAndTheViewFollowsTheLiveScreen) {
  OpenScrollback(p, false);
  EXPECT_NE(ViewRow(25).find("live +0 bytes"), std::string::npos) << ViewRow(25);
  char ch = 0;
  std::uint16_t got = 0;
  t.pc().crt.GotoXY(1, 24);
  t.pc().crt.Write("new text");
  ScrollbackStep(p, 5, ch, got);
  ScrollbackStep(p, 3, ch, got);
  EXPECT_NE(ViewRow(25).find("live +0 bytes"), std::string::npos) << "not yet: " << ViewRow(25);
  t.clock().Advance(scrollback::kRedrawMs);
  ScrollbackStep(p, 0, ch, got);
  EXPECT_NE(ViewRow(25).find("live +8 bytes"), std::string::npos) << ViewRow(25);
  EXPECT_EQ(ViewRow(24), "new text");
  EXPECT_EQ(got, 0);
  Keys("\x01");
  EXPECT_FALSE(p.terminal.Scrollback.Open);
}

TEST_F(ScrollbackViewTest, SearchesBackwardAndAgainForTheNextMatch) {
  OpenScrollback(p, false);
  struct Step {
    const char* name;
    std::string keys;
    std::string top;  // the view's first row
    std::string matched;
    int matchRow;                 // in the view; 0: none shown
    std::uint8_t matchAttribute;  // the row's colours reversed
  };
  const Step steps[] = {
      {"on the live screen first", "/live 2\r", "live 1", "live 24", 24, 0x70},
      {"again: the next match above", "n", "live 1", "live 23", 23, 0x70},
      {"another text from the match", "/kept 3\r", "kept 39", "kept 39", 1, 0x72},
      {"an empty text is the last one again", "/\r", "kept 38", "kept 38", 1, 0x62},
      {"letters of either case", "/KEPT 30\r", "kept 30", "kept 30", 1, 0x61},
      {"not found above: the view stays", "/kept 99\r", "kept 30", "", 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Keys(step.keys);
    EXPECT_EQ(ViewRow(1), step.top);
    if (step.matchRow) {
      EXPECT_EQ(ViewRow(step.matchRow), step.matched);
      EXPECT_EQ(ViewAttr(1, step.matchRow), step.matchAttribute);
      EXPECT_EQ(ViewAttr(6, step.matchRow), step.matchAttribute);
      EXPECT_NE(ViewAttr(9, step.matchRow), step.matchAttribute) << "only the match";
    }
  }
  EXPECT_NE(ViewRow(25).find("\"kept 99\" not found above"), std::string::npos) << ViewRow(25);
  Keys("\x1b");
  EXPECT_FALSE(p.terminal.Scrollback.Open);
}

}  // namespace
}  // namespace quorvel
