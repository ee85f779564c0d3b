// The main menu of the real program on an xterm: what it draws, the keys it takes, the ways
// out, and what start-up does with a bad environment, a small terminal or a missing command
// file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "menu/main_menu.h"
#include "pc/cp437.h"
#include "screens.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal_restored.h"

namespace quorvel::e2e {
namespace {

constexpr int kNormal = 1;     // blue text
constexpr int kHighlight = 4;  // red text
constexpr int kGrey = 7;       // the background

// The main menu as the program writes it into its video memory: its own drawing code, run
// on a test machine with the headless screen. What the real binary shows on the terminal
// must be that, cell for cell, in every glyph and colour.
struct VideoScreen {
  std::vector<std::string> rows;  // the bytes, code page 437
  std::vector<std::vector<std::uint8_t>> attributes;
};

VideoScreen MenuInMemory(bool viewFlag) {
  testing::InTempDir dir;  // nothing of the program's files around
  testing::TestMachine t;
  if (viewFlag) t.Type("v");
  try {
    RunProgram(t.program());
  } catch (const pc::Stalled&) {  // waiting at the menu for the next letter
  }
  VideoScreen screen;
  for (int row = 1; row <= 25; ++row) {
    screen.rows.push_back(t.Row(row));
    screen.attributes.emplace_back();
    for (int column = 1; column <= 80; ++column)
      screen.attributes.back().push_back(t.Attr(column, row));
  }
  return screen;
}

const VideoScreen& Menu(bool viewFlag) {
  static const VideoScreen withoutFlag = MenuInMemory(false);
  static const VideoScreen withFlag = MenuInMemory(true);
  return viewFlag ? withFlag : withoutFlag;
}

// The top-left 80 x 25 cells of the terminal against the video memory: the glyph of each byte,
// the text colour in the low four bits, the background in the next three, blink in the top.
void ExpectShows(const AppUnderTest& app, const VideoScreen& memory) {
  int wrongCells = 0;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      const auto byte = static_cast<std::uint8_t>(memory.rows[row - 1][column - 1]);
      const std::uint8_t attribute = memory.attributes[row - 1][column - 1];
      const ScreenCell cell = app.Screen().Cell(column, row);
      const bool blank = byte == ' ' || byte == 0;
      const bool right = cell.glyph == (byte == 0 ? U' ' : pc::Cp437ToUnicode(byte)) &&
                         cell.bg == (attribute >> 4 & 7) &&
                         cell.blink == ((attribute & 0x80) != 0) &&
                         (blank || cell.fg == (attribute & 0x0F));  // a blank shows no colour
      if (!right && ++wrongCells <= 5)
        ADD_FAILURE() << "column " << column << " row " << row << ": " << cell << ", memory has "
                      << int(byte) << " in attribute " << int(attribute);
    }
  EXPECT_EQ(wrongCells, 0) << app.Dump();
}

std::string ViewFlagText(const Screen& screen) {
  return screen.Text(64, 9, 15);
}

// Every cell of the text in the given colour on the grey background (the colour of a blank
// cannot be seen, so only its background counts).
void ExpectColoured(const Screen& screen, int column, int row, const std::string& text, int fg) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int c = column + static_cast<int>(i);
    ScreenCell cell = screen.Cell(c, row);
    EXPECT_EQ(cell.glyph, static_cast<char32_t>(text[i])) << "column " << c << " row " << row;
    EXPECT_EQ(cell.bg, kGrey) << "column " << c << " row " << row << " " << cell;
    if (text[i] != ' ') {
      EXPECT_EQ(cell.fg, fg) << "column " << c << " row " << row << " " << cell;
    }
    EXPECT_FALSE(cell.blink) << "column " << c << " row " << row;
  }
}

// Nothing behind the ports, so that no test depends on what answers there.
AppOptions MenuOptions() {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  return options;
}

class MainMenuE2e : public ::testing::Test {
 protected:
  AppUnderTest& Start(AppOptions options = MenuOptions()) {
    app_ = std::make_unique<AppUnderTest>(std::move(options));
    return *app_;
  }
  AppUnderTest& StartAtMenu(AppOptions options = MenuOptions()) {
    Start(std::move(options));
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app_->Dump());
    return *app_;
  }

  std::unique_ptr<AppUnderTest> app_;
};

// ---- the menu as drawn ----

struct TerminalSize {
  int columns;
  int rows;
};

std::string SizeName(const ::testing::TestParamInfo<TerminalSize>& param) {
  return std::to_string(param.param.columns) + "x" + std::to_string(param.param.rows);
}

class MainMenuDrawing : public MainMenuE2e, public ::testing::WithParamInterface<TerminalSize> {};

TEST_P(MainMenuDrawing, IsCellForCellTheScreenTheProgramWrote) {
  AppOptions options = MenuOptions();
  options.columns = GetParam().columns;
  options.rows = GetParam().rows;
  AppUnderTest& app = StartAtMenu(std::move(options));
  const Screen& screen = app.Screen();

  // A bigger terminal gets the same screen in its top-left corner, and nothing beside it.
  ExpectShows(app, Menu(false));
  for (int row = 1; row <= screen.Rows(); ++row)
    if (row > 25 || screen.Columns() > 80) {
      const int from = row > 25 ? 1 : 81;
      EXPECT_EQ(screen.Text(from, row, screen.Columns() - from + 1),
                std::string(static_cast<std::size_t>(screen.Columns() - from + 1), ' '))
          << "row " << row << "\n"
          << app.Dump();
    }

  // Every command of the menu has its entry: the letter highlighted between two blanks, then
  // two blanks and a label in the normal colour.
  for (char letter : std::string("SRPOCYXTVBDMUHFIEN")) {
    SCOPED_TRACE(std::string("entry ") + letter);
    int found = 0;
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 76; ++column)
        if (screen.Text(column, row, 5) == std::string(" ") + letter + "   " &&
            screen.Cell(column + 1, row).fg == kHighlight &&
            screen.Cell(column + 5, row).glyph != U' ' &&
            screen.Cell(column + 5, row).fg == kNormal)
          ++found;
    EXPECT_EQ(found, 1) << app.Dump();
  }

  // The menu waits for its letter with the cursor in the top-left corner.
  EXPECT_EQ(screen.Cursor().column, 1) << app.Dump();
  EXPECT_EQ(screen.Cursor().row, 1) << app.Dump();
  EXPECT_TRUE(app.Running());
}

INSTANTIATE_TEST_SUITE_P(Sizes, MainMenuDrawing,
                         ::testing::Values(TerminalSize{80, 25}, TerminalSize{100, 30}), SizeName);

// ---- keys at the menu ----

TEST_F(MainMenuE2e, ViewFlagTogglesWithEachV) {
  AppUnderTest& app = StartAtMenu();
  struct Step {
    const char* key;
    bool flag;
  };
  // Lower case counts as the letter.
  const Step steps[] = {{"V", true}, {"V", false}, {"v", true}, {"v", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("after ") + step.key + ", flag " + (step.flag ? "TRUE" : "FALSE"));
    app.Type(step.key);
    app.WaitIdle();
    const Screen& screen = app.Screen();
    // The rest of "FALSE" must not stay behind "TRUE".
    EXPECT_EQ(ViewFlagText(screen), step.flag ? "Viewflag  TRUE " : "Viewflag  FALSE")
        << app.Dump();
    ExpectColoured(screen, 74, 9, step.flag ? "TRUE" : "FALSE", kHighlight);
    // The echoed letter is gone with the redraw; the rest of the menu is as it was.
    ExpectShows(app, Menu(step.flag));
    EXPECT_EQ(screen.Cursor().column, 1);
    EXPECT_EQ(screen.Cursor().row, 1);
  }
}

TEST_F(MainMenuE2e, KeysWithoutACommandLeaveTheMenuAsItWas) {
  AppUnderTest& app = StartAtMenu();
  struct Case {
    const char* name;
    std::optional<Key> key;
    const char* bytes;
  };
  const Case cases[] = {
      {"digit 1", {}, "1"},
      {"digit 0", {}, "0"},
      {"exclamation mark", {}, "!"},
      {"space", {}, " "},
      {"Ctrl-A", {}, "\x01"},
      {"Esc", Key::Escape, nullptr},
      {"Enter", Key::Enter, nullptr},
      {"Tab", Key::Tab, nullptr},
      {"Backspace", Key::Backspace, nullptr},
      // An extended key reads as 0 and its scan code: F1's is ';', Left's is 'K' (no command).
      {"F1", Key::F1, nullptr},
      {"Left", Key::Left, nullptr},
      // Letters that have no command only redraw the menu; Z only acts in a command file.
      {"letter A", {}, "A"},
      {"letter g", {}, "g"},
      {"letter K", {}, "K"},
      {"letter Q", {}, "Q"},
      {"letter W", {}, "W"},
      {"letter Z", {}, "Z"},
  };
  bool flag = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = app.Screen().Dump();
    if (c.key)
      app.Press(*c.key);
    else
      app.SendBytes(c.bytes);
    app.WaitIdle();
    ASSERT_TRUE(app.Running()) << app.Dump();
    EXPECT_EQ(app.Screen().Dump(), before);
    // The key left nothing half-read behind: the next letter still works.
    app.Type("V");
    app.WaitIdle();
    flag = !flag;
    EXPECT_EQ(ViewFlagText(app.Screen()), flag ? "Viewflag  TRUE " : "Viewflag  FALSE")
        << app.Dump();
  }
}

// ---- the ways out ----

struct ExitCase {
  const char* name;
  const char* bytes;
};

std::string ExitCaseName(const ::testing::TestParamInfo<ExitCase>& param) {
  return param.param.name;
}

class MainMenuExit : public MainMenuE2e, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(MainMenuExit, EndsWithStatusZeroAndGivesTheTerminalBack) {
  AppUnderTest& app = StartAtMenu();
  app.SendBytes(GetParam().bytes);
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  ExpectTerminalRestored(app);
}

INSTANTIATE_TEST_SUITE_P(Keys, MainMenuExit,
                         ::testing::Values(ExitCase{"N", "N"}, ExitCase{"n", "n"},
                                           ExitCase{"E", "E"}, ExitCase{"CtrlC", "\x03"}),
                         ExitCaseName);

// A terminal without an alternate screen keeps what was drawn: the program clears it and
// leaves the cursor on the last row, so the shell's prompt comes on an empty screen.
TEST_F(MainMenuE2e, ATerminalWithoutAnAlternateScreenIsLeftClear) {
  struct Case {
    const char* term;
    const char* way;
    int signalNumber;  // 0: the key N
  };
  const Case cases[] = {
      {"linux", "N", 0},
      {"vt100", "N", 0},
      {"linux", "SIGTERM", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + ", " + c.way);
    AppOptions options = MenuOptions();
    options.environment.push_back({"TERM", c.term});
    AppUnderTest& app = StartAtMenu(std::move(options));
    if (c.signalNumber)
      app.Signal(c.signalNumber);
    else
      app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(c.signalNumber ? 128 + c.signalNumber : 0))
        << app.Dump();
    EXPECT_FALSE(app.Screen().AltScreenEverUsed()) << app.Dump();
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(app.Screen().Text(row), std::string(80, ' ')) << "row " << row << app.Dump();
    EXPECT_EQ(app.Screen().Cursor().row, 25) << app.Dump();
    EXPECT_EQ(app.Screen().Cursor().column, 1) << app.Dump();
    ExpectTerminalRestored(app);
  }
}

// ---- start-up ----

TEST_F(MainMenuE2e, EmptyComspecAbortsAfterAKey) {
  AppOptions options = MenuOptions();
  options.environment.emplace_back("COMSPEC", "");
  AppUnderTest& app = Start(std::move(options));
  ASSERT_TRUE(app.WaitUntil([](const Screen& screen) {
    return screen.Text(61, 1, 19) == "Any key to continue";
  })) << app.Dump();
  const Screen& screen = app.Screen();
  EXPECT_EQ(screen.Text(1, 1, 33), "COMSPEC not found. QUORVEL abort.") << app.Dump();
  EXPECT_FALSE(screen.Shows("File Selections")) << app.Dump();
  ASSERT_TRUE(app.Running()) << "the message must wait for a key\n" << app.Dump();
  app.Type("x");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(1)) << app.Dump();
  ExpectTerminalRestored(app);
}

TEST_F(MainMenuE2e, ComspecNotSetAtAllFallsBackToTheShell) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  };
  const Case cases[] = {
      {"COMSPEC unset, SHELL set", {{"COMSPEC", std::nullopt}, {"SHELL", "/bin/sh"}}},
      {"COMSPEC and SHELL unset", {{"COMSPEC", std::nullopt}, {"SHELL", std::nullopt}}},
      {"COMSPEC set", {{"COMSPEC", "/bin/sh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions options = MenuOptions();
    for (const auto& variable : c.environment)
      options.environment.push_back(variable);
    AppUnderTest& app = StartAtMenu(std::move(options));
    EXPECT_FALSE(app.Screen().Shows("COMSPEC")) << app.Dump();
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  }
}

TEST_F(MainMenuE2e, NothingSetStartsWithTheDefaultLinks) {
  // As a user starts it: no COMSPEC, no port settings (the embedded modem on COM1).
  AppUnderTest& app = StartAtMenu(AppOptions{});
  ExpectShows(app, Menu(false));
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  ExpectTerminalRestored(app);
}

class TooSmallTerminal : public MainMenuE2e, public ::testing::WithParamInterface<TerminalSize> {};

TEST_P(TooSmallTerminal, IsRefusedWithOneLineAndNoMenu) {
  AppOptions options = MenuOptions();
  options.columns = GetParam().columns;
  options.rows = GetParam().rows;
  AppUnderTest& app = Start(std::move(options));
  ExitStatus status = app.WaitExit();
  EXPECT_EQ(status, ExitStatus::Code(1)) << app.Dump();

  // One line of plain text (a narrow terminal may wrap it), no control sequence at all.
  const std::string& output = app.Output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  std::size_t end = output.find('\n');
  ASSERT_NE(end, std::string::npos) << output;
  EXPECT_EQ(end + 1, output.size()) << "more than one line:\n" << output;
  EXPECT_NE(output.find("80 x 24"), std::string::npos) << output;
  const Screen& screen = app.Screen();
  EXPECT_FALSE(screen.AltScreenEverUsed()) << app.Dump();
  termios before = app.TermiosBefore();
  termios after = app.TermiosNow();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << DescribeTermios(after);
  EXPECT_EQ(after.c_iflag, before.c_iflag) << DescribeTermios(after);
  EXPECT_EQ(after.c_oflag, before.c_oflag) << DescribeTermios(after);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmallTerminal,
                         ::testing::Values(TerminalSize{79, 25}, TerminalSize{80, 23},
                                           TerminalSize{40, 12}),
                         SizeName);

TEST_F(MainMenuE2e, MissingCommandFileIsReportedForAMomentThenTheMenu) {
  struct Case {
    const char* word;
    const char* shown;
  };
  const Case cases[] = {{"nosuch.cmd", "NOSUCH.CMD"}, {"Mixed.Cmd", "MIXED.CMD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    AppOptions options = MenuOptions();
    options.arguments = {c.word, "abc"};
    AppUnderTest& app = Start(std::move(options));
    const std::string message = std::string("File") + c.shown + " not found ";
    ASSERT_TRUE(app.WaitUntil([&](const Screen& screen) {
      return screen.Text(20, 20, static_cast<int>(message.size())) == message;
    })) << app.Dump();
    const Screen& screen = app.Screen();
    // "File" and " not found " in the normal colour, the name highlighted, nothing else.
    const int nameColumn = 24;
    const int restColumn = nameColumn + static_cast<int>(std::string(c.shown).size());
    EXPECT_EQ(screen.Cell(20, 20).fg, kNormal) << app.Dump();
    EXPECT_EQ(screen.Cell(nameColumn, 20).fg, kHighlight) << app.Dump();
    EXPECT_EQ(screen.Cell(restColumn + 1, 20).fg, kNormal) << app.Dump();
    for (int row = 1; row <= 25; ++row)
      if (row != 20) {
        EXPECT_EQ(screen.Text(row), std::string(80, ' ')) << "row " << row;
      }

    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    ExpectShows(app, Menu(false));
    // The keyboard has taken over.
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  }
}

TEST_F(MainMenuE2e, MenuLettersComeFromTheCommandFileThenTheKeyboard) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"command file on the command line", {{"go.cmd", "V\r\n"}}, {}, {"go.cmd"}},
      {"profile in the working directory", {{"QUORVEL.PRO", "V\r\n"}}, {}, {}},
      {"profile under QP", {{"prof/QUORVEL.PRO", "V\r\n"}}, {{"QP", "prof/"}}, {"word"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions options = MenuOptions();
    options.files = c.files;
    for (const auto& variable : c.environment)
      options.environment.push_back(variable);
    options.arguments = c.arguments;
    AppUnderTest& app = Start(std::move(options));
    ASSERT_TRUE(app.WaitUntil([](const Screen& screen) {
      return MenuShown(screen) && ViewFlagText(screen) == "Viewflag  TRUE ";
    })) << app.Dump();
    app.Type("V");
    app.WaitIdle();
    EXPECT_EQ(ViewFlagText(app.Screen()), "Viewflag  FALSE") << app.Dump();
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  }
}

TEST_F(MainMenuE2e, CommandFileCanEndTheProgram) {
  AppOptions options = MenuOptions();
  options.files = {{"bye.cmd", "N\r\n"}};
  options.arguments = {"bye.cmd"};
  AppUnderTest& app = Start(std::move(options));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  ExpectTerminalRestored(app);
}

// The line starts with 7 data bits: an XMODEM receive cannot start, and a file of the name
// given keeps every byte it held.
TEST_F(MainMenuE2e, ARefusedXmodemReceiveLeavesAnExistingFileAsItWas) {
  AppOptions options = MenuOptions();
  options.files = {{"keep.bin", "fourteen bytes"}};
  AppUnderTest& app = StartAtMenu(std::move(options));
  auto shows = [&app](std::string_view text) {
    return app.WaitUntil([text](const Screen& screen) { return screen.Shows(text); });
  };
  app.Type("R");
  ASSERT_TRUE(shows("Type of transfer")) << app.Dump();
  app.Type("C");
  ASSERT_TRUE(shows("Enter file name")) << app.Dump();
  app.Type("keep.bin\r");
  ASSERT_TRUE(shows("Must have an 8 bit word size to use Xmodem file transfer.")) << app.Dump();
  EXPECT_EQ(testing::ReadFile(app.WorkDir() / "keep.bin"), "fourteen bytes");
  app.Type(" ");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(testing::ReadFile(app.WorkDir() / "keep.bin"), "fourteen bytes");
}

}  // namespace
}  // namespace quorvel::e2e
