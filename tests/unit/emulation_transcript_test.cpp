// The shipped VT52 and ADM-3A files in terminal mode: transcripts of what each terminal's
// published control codes do to its screen, and what its keys send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation_run.h"

namespace quorvel {
namespace {

using testing::EmulationRun;

// Rows count from 1, as on the screen.
struct ShownRow {
  int row;
  std::string text;  // trailing blanks cut
};

// One exchange with the whole screen expected after it, so a stray character in a row that is not
// listed fails the case.
struct Transcript {
  const char* name;
  std::string received;
  std::vector<ShownRow> rows;  // every other row is blank
  int column, row;             // the cursor afterwards
};

// Builds a new EmulationRun for each transcript, so every one starts from a cleared screen with
// the cursor at home and no half-received sequence.
void Check(const char* file, const std::vector<Transcript>& transcripts) {
  for (const Transcript& c : transcripts) {
    SCOPED_TRACE(c.name);
    EmulationRun run(file);
    run.Receive(c.received);
    // 26 entries let the row number serve as the index; entry 0 stays unused.
    std::vector<std::string> expected(26);
    for (const ShownRow& r : c.rows)
      expected[static_cast<std::size_t>(r.row)] = r.text;
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(run.Trimmed(row), expected[static_cast<std::size_t>(row)]) << "row " << row;
    // The cursor stands after the last character shown: an X written at column 10 leaves it at 11.
    EXPECT_EQ(run.Column(), c.column);
    EXPECT_EQ(run.RowNow(), c.row);
    EXPECT_EQ(run.Sent(), "") << "nothing answered";
  }
}

// ESC Y takes the row, then the column, each as 32 more than its number from 0.
std::string Vt52At(int row, int column) {
  // The parameters count from 1, so 31 is added instead of 32: row 5, column 10 becomes the
  // characters 36 and 41.
  return std::string("\x1bY") + static_cast<char>(31 + row) + static_cast<char>(31 + column);
}

TEST(Vt52Transcript, CursorMovesAndErasures) {
  // Rows 6 to 10 have text so that ESC J has something to clear below the cursor's own row.
  const std::string tenRows = "r1\r\nr2\r\nr3\r\nr4\r\nr5\r\nr6\r\nr7\r\nr8\r\nr9\r\nr10";
  // The step case starts at row 10, column 10. Two up and one right put the 1 at row 8, column 11,
  // and the cursor moves on to 12; three down and two left put the 2 at row 11, column 10. Writing
  // in column 80 of row 24 wraps to row 25, while moves at an edge neither wrap nor scroll.
  Check(
      "vt52.emu",
      {
          {"ESC Y row first, offset 32", Vt52At(5, 10) + "X", {{5, "         X"}}, 11, 5},
          {"ESC Y space space is the top left", "abc\r\n" + Vt52At(1, 1) + "Z", {{1, "Zbc"}}, 2, 1},
          {"ESC Y to the last cell",
           Vt52At(24, 80) + "Q",
           {{24, std::string(79, ' ') + "Q"}},
           1,
           25},
          {"ESC H homes", "one\r\ntwo\x1bHX", {{1, "Xne"}, {2, "two"}}, 2, 1},
          {"ESC A, B, C, D move a step",
           Vt52At(10, 10) + "\x1b"
                            "A\x1b"
                            "A\x1b"
                            "C1\x1b"
                            "B\x1b"
                            "B\x1b"
                            "B\x1b"
                            "D\x1b"
                            "D2",
           {{8, "          1"}, {11, "         2"}},
           11,
           11},
          {"moves stop at the edges",
           "\x1b"
           "A\x1b"
           "D"
           "a" +
               Vt52At(25, 80) +
               "\x1b"
               "B\x1b"
               "C",
           {{1, "a"}},
           80,
           25},
          {"ESC K clears to the end of the line",
           "abcdef\r\nghijkl" + Vt52At(1, 3) + "\x1bK",
           {{1, "ab"}, {2, "ghijkl"}},
           3,
           1},
          {"ESC J clears to the end of the screen",
           tenRows + Vt52At(5, 2) + "\x1bJ",
           {{1, "r1"}, {2, "r2"}, {3, "r3"}, {4, "r4"}, {5, "r"}},
           2,
           5},
          {"ESC I goes up and stays at the top",
           Vt52At(3, 5) + "\x1bI\x1bI\x1bIX",
           {{1, "    X"}},
           6,
           1},
          {"ESC with another character is taken: Z, F, G, =, >, [",
           "a\x1bZb\x1b"
           "Fc\x1bGd\x1b=e\x1b>f\x1b[g",
           {{1, "abcdefg"}},
           8,
           1},
      });
}

TEST(Adm3aTranscript, CursorMovesAndClearing) {
  // The same arithmetic as Vt52At, but introduced by ESC =, which the VT52 file swallows without
  // effect.
  auto at = [](int row, int column) {
    return std::string("\x1b=") + static_cast<char>(31 + row) + static_cast<char>(31 + column);
  };
  // From row 5, column 5, two up and two right put the 1 at row 3, column 7. Three steps back from
  // column 8 and three line feeds lead to row 6, column 5, for the 2; a line feed alone keeps the
  // column.
  Check(
      "adm3a.emu",
      {
          {"Ctrl-Z clears and homes", "junk\r\nmore\x1aX", {{1, "X"}}, 2, 1},
          {"ESC = row first, offset 32",
           at(12, 40) + "X",
           {{12, std::string(39, ' ') + "X"}},
           41,
           12},
          {"ESC = space space is the top left", "abc\r\n\r\n" + at(1, 1) + "Z", {{1, "Zbc"}}, 2, 1},
          {"Ctrl-K up, Ctrl-L right, BS left, LF down",
           at(5, 5) + "\x0b\x0b\x0c\x0c"
                      "1\x08\x08\x08\n\n\n2",
           {{3, "      1"}, {6, "    2"}},
           6,
           6},
          {"Ctrl-K stops at the top row, Ctrl-L at the last column",
           "\x0b\x0b" + at(2, 79) +
               "\x0c\x0c\x0c"
               "E",
           {{2, std::string(79, ' ') + "E"}},
           1,
           3},
          {"Ctrl-^ homes", "line one\r\nline two\x1eX", {{1, "Xine one"}, {2, "line two"}}, 2, 1},
          {"CR goes to column 1, BEL only rings", "abc\rX\x07Y", {{1, "XYc"}}, 3, 1},
          {"ESC with another character is taken", "a\x1bYb", {{1, "ab"}}, 3, 1},
      });
}

TEST(EmulationKeys, ShippedFilesSendWhatTheirTerminalsSend) {
  struct Case {
    const char* file;
    std::uint8_t scanCode;
    std::string sent;
  };
  // Strings such as "\x1b" "A" are split because a hex escape takes in every hex digit that
  // follows, and A to F are such digits. A P or a [ ends the escape by itself, so those strings
  // stay whole.
  const Case cases[] = {
      {"vt52.emu", pc::scan::kUp,
       "\x1b"
       "A"},
      {"vt52.emu", pc::scan::kDown,
       "\x1b"
       "B"},
      {"vt52.emu", pc::scan::kRight,
       "\x1b"
       "C"},
      {"vt52.emu", pc::scan::kLeft,
       "\x1b"
       "D"},
      {"vt52.emu", pc::scan::kF1, "\x1bP"},
      {"vt52.emu", 0x3D, "\x1bR"},
      {"vt52.emu", pc::scan::kDelete, "\x7f"},
      {"adm3a.emu", pc::scan::kLeft, "\x08"},
      {"adm3a.emu", pc::scan::kDown, "\n"},
      {"adm3a.emu", pc::scan::kUp, "\x0b"},
      {"adm3a.emu", pc::scan::kRight, "\x0c"},
      {"adm3a.emu", pc::scan::kHome, "\x1e"},
      {"ansi.emu", pc::scan::kUp, "\x1b[A"},
      {"ansi.emu", pc::scan::kLeft, "\x1b[D"},
      {"ansi.emu", pc::scan::kHome, "\x1b[H"},
      {"ansi.emu", pc::scan::kEnd, "\x1b[K"},
      {"ansi.emu", pc::scan::kPageDown, "\x1b[U"},
      {"ansi.emu", pc::scan::kInsert, "\x1b[@"},
      {"ansi.emu", pc::scan::kDelete, "\x7f"},
      {"ansi.emu", pc::scan::kF1, "\x1bOP"},
      {"ansi.emu", 0x3F, "\x1b[15~"},
      {"ansi.emu", pc::scan::kF10, "\x1b[21~"},
  };
  // A new run per key keeps the bytes sent and the screen of one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " scan code " + std::to_string(c.scanCode));
    EmulationRun run(c.file);
    run.Key(c.scanCode);
    EXPECT_EQ(run.Sent(), c.sent);
    // The screen was cleared after loading, so a key echoed locally would appear in row 1.
    EXPECT_EQ(run.Trimmed(1), "") << "nothing echoed";
  }
}

}  // namespace
}  // namespace quorvel
