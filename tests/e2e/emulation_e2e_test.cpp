// Emulation mode of the real program: M, 3 and a shipped ANSI file by its plain name (found
// where the program's files are installed, not in the working directory), then terminal mode
// shows a board's colour screen from a pty peer, in the board's colours with ansi.emu and in
// the program's with ansi-plain.emu, and the keys send ANSI sequences.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

constexpr int kNormal = 1;  // blue text
constexpr int kGrey = 7;    // the main background

// A board's screen: colours, a box of the PC's double lines around a title of its symbols,
// items placed by position, a line cleared and a prompt at the bottom.
std::string BoardScreen() {
  std::string s = "\x1b[0m\x1b[2J\x1b[H\x1b[1;33;44m";
  s += "\x1b[1;3H\xC9" + std::string(28, '\xCD') + "\xBB";
  s += "\x1b[2;3H\xBA\x1b[2;5H\x03\x04\x05\x06 THE QUORVEL BOARD \x06\x05\x04\x03\xBA";
  s += "\x1b[3;3H\xC8" + std::string(28, '\xCD') + "\xBC";
  s += "\x1b[4;10H\x1b[32m\x10 Messages\x1b[4;40H\x1b[36m\x11 Files";
  s += "\x1b[6;10H\x1b[35m\x10 Doors\x1b[2A\x1b[5C\x1b[31mup";
  s += "\x1b[10;1HThis line is cleared\x1b[10;1H\x1b[K";
  s += "\x1b[24;1H\x1b[0;1;37mYour choice: ";
  return s;
}

std::string DoubleLine(int length) {
  std::string line;
  for (int i = 0; i < length; ++i)
    line += "\u2550";
  return line;
}

// The program at terminal mode in emulation with a shipped file loaded by its name, the
// board's screen sent by the peer and shown.
struct BoardCall {
  explicit BoardCall(const char* file) {
    AppOptions options;
    options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath.string());
    options.environment.emplace_back("QUORVEL_COM2", "none");
    options.environment.emplace_back("QUORVEL_8BIT", "1");  // the box's bytes above 127
    app = std::make_unique<AppUnderTest>(std::move(options));
    Start(file);
  }
  void Start(const char* file);

  TempDir linkDir;
  const std::filesystem::path linkPath = linkDir.Path() / "com1";
  std::unique_ptr<AppUnderTest> app;
  std::unique_ptr<RemoteEnd> remote;
};

void BoardCall::Start(const char* file) {
  ASSERT_TRUE(app->WaitUntil(MenuShown)) << app->Dump();
  remote = std::make_unique<RemoteEnd>(RemoteEnd::OpenPty(linkPath));
  ASSERT_FALSE(std::filesystem::exists(app->WorkDir() / file));

  app->Type("B4");  // 2400 baud, no parity, 8 data bits: bit 7 comes through
  ASSERT_TRUE(app->WaitUntil(MenuShown)) << app->Dump();
  app->Type("M");
  ASSERT_TRUE(app->WaitUntil([](const Screen& s) {
    return s.Text(1, 1, 28) == " 0   Turn off Emulation Mode" && s.Shows(" Enter your choice : ");
  })) << app->Dump();
  app->Type("3");
  ASSERT_TRUE(app->WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      << app->Dump();
  app->Type(file);
  app->Press(Key::Enter);
  ASSERT_TRUE(app->WaitUntil(MenuShown)) << "the file was not loaded quietly\n" << app->Dump();

  app->Type("T");
  // In emulation the whole screen is the remote's: no status line.
  ASSERT_TRUE(app->WaitUntil([](const Screen& s) {
    return s.Text(1).find_first_not_of(' ') == std::string::npos;
  })) << app->Dump();
  remote->Send(*app, BoardScreen());
  ASSERT_TRUE(app->WaitUntil([](const Screen& s) { return s.Shows("Your choice: "); }))
      << app->Dump();
}

// What both files show alike: the glyphs in their places, the cleared line, the cursor.
void ExpectBoardText(AppUnderTest& app) {
  const Screen& screen = app.Screen();

  struct Shown {
    int column, row;
    std::string text;  // UTF-8
  };
  const Shown shown[] = {
      {3, 1, "\u2554" + DoubleLine(28) + "\u2557"},
      {3, 2, "\u2551 \u2665\u2666\u2663\u2660 THE QUORVEL BOARD \u2660\u2663\u2666\u2665\u2551"},
      {3, 3, "\u255A" + DoubleLine(28) + "\u255D"},
      {10, 4, "\u25BA Messages"},
      {40, 4, "\u25C4 Files"},
      {10, 6, "\u25BA Doors"},
      {22, 4, "up"},  // two up and five right from the end of "Doors"
      {1, 24, "Your choice: "},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.text);
    std::size_t glyphs = 0;
    for (std::size_t i = 0; i < s.text.size(); ++i)
      if ((static_cast<unsigned char>(s.text[i]) & 0xC0) != 0x80) ++glyphs;
    EXPECT_EQ(screen.Text(s.column, s.row, static_cast<int>(glyphs)), s.text) << app.Dump();
  }
  EXPECT_EQ(screen.Text(10), std::string(80, ' ')) << "the cleared line\n" << app.Dump();
  EXPECT_EQ(screen.Cursor().column, 14);
  EXPECT_EQ(screen.Cursor().row, 24);
}

TEST(EmulationE2e, ThePlainAnsiFileShowsABoardScreenInTheProgramsColours) {
  BoardCall call("ansi-plain.emu");
  if (::testing::Test::HasFatalFailure()) return;
  AppUnderTest& app = *call.app;
  RemoteEnd& remote = *call.remote;
  ExpectBoardText(app);
  const Screen& screen = app.Screen();
  // Every cell in the program's own colours: the sequences' colours were taken and ignored,
  // and no piece of a sequence is left on the screen.
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.Text(row).find('['), std::string::npos) << "row " << row << "\n" << app.Dump();
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell cell = screen.Cell(column, row);
      ASSERT_EQ(cell.bg, kGrey) << "column " << column << " row " << row << " " << cell;
      if (cell.glyph != U' ') {
        ASSERT_EQ(cell.fg, kNormal) << "column " << column << " row " << row << " " << cell;
      }
    }
  }

  // The keys send what a board expects of an ANSI terminal.
  app.Press(Key::Up);
  app.Press(Key::Left);
  app.Press(Key::F1);
  app.WaitIdle();
  EXPECT_EQ(Printable(remote.Receive(app, 9)), Printable("\x1b[A\x1b[D\x1bOP"));
  // An answer to the remote's question for the terminal's attributes; ESC [ 6 n has none.
  remote.Send(app, "\x1b[6n\x1b[c");
  EXPECT_EQ(Printable(remote.Receive(app, 7)), Printable("\x1b[?1;0c"));
}

// With ansi.emu the user's terminal shows the board's colours: libvterm reading the
// program's output finds each cell in the colour the sequences gave it, and the board's
// question for the cursor's place is answered at once.
TEST(EmulationE2e, TheAnsiFileShowsABoardScreenInItsColours) {
  BoardCall call("ansi.emu");
  if (::testing::Test::HasFatalFailure()) return;
  AppUnderTest& app = *call.app;
  RemoteEnd& remote = *call.remote;
  ExpectBoardText(app);
  const Screen& screen = app.Screen();
  constexpr int kBlue = 1, kBlack = 0;
  struct Coloured {
    int column, row, fg, bg;
  };
  const Coloured coloured[] = {
      {3, 1, 14, kBlue},    // the box: bright yellow on blue
      {6, 2, 14, kBlue},    // its title
      {12, 4, 10, kBlue},   // "Messages": green, still bright
      {42, 4, 11, kBlue},   // "Files": cyan
      {12, 6, 13, kBlue},   // "Doors": magenta
      {22, 4, 12, kBlue},   // "up": red
      {1, 24, 15, kBlack},  // the prompt after ESC [ 0 ; 1 ; 37 m
  };
  for (const Coloured& c : coloured) {
    const ScreenCell cell = screen.Cell(c.column, c.row);
    EXPECT_EQ(cell.fg, c.fg) << "column " << c.column << " row " << c.row << " " << cell << "\n"
                             << app.Dump();
    EXPECT_EQ(cell.bg, c.bg) << "column " << c.column << " row " << c.row << " " << cell;
  }
  remote.Send(app, "\x1b[0;5;31mB\x1b[0m\x1b[6n");
  EXPECT_EQ(Printable(remote.Receive(app, 8)), Printable("\x1b[24;15R"));
  app.WaitIdle();
  EXPECT_EQ(app.Screen().Cell(14, 24).glyph, U'B');
  EXPECT_EQ(app.Screen().Cell(14, 24).fg, 4) << "red";
  EXPECT_TRUE(app.Screen().Cell(14, 24).blink) << app.Screen().Cell(14, 24);
  app.Press(Key::Up);
  app.WaitIdle();
  EXPECT_EQ(Printable(remote.Receive(app, 3)), Printable("\x1b[A"));
}

}  // namespace
}  // namespace quorvel::e2e
