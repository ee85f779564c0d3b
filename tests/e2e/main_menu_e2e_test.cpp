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
#include "screens.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {
namespace {

constexpr int kNormal = 1;     // blue text
constexpr int kHighlight = 4;  // red text
constexpr int kGrey = 7;       // the background

struct Entry {
  int column;
  int row;
  char letter;
  const char* label;
};

constexpr Entry kEntries[] = {
    {1, 5, 'S', "Send a File"},
    {1, 7, 'R', "Receive a File"},
    {1, 9, 'P', "Print a File"},
    {1, 11, 'O', "Open Term Save File"},
    {1, 13, 'C', "Close Receive/Save File"},
    {1, 15, 'Y', "Erase a File"},
    {40, 5, 'X', "Execute Batch Command File"},
    {40, 7, 'T', "Terminal Mode"},
    {40, 9, 'V', "Change View Flag"},
    {40, 11, 'B', "Set Baud Rate"},
    {40, 13, 'D', "Use Auto Dial Modem"},
    {40, 15, 'M', "Enter Emulation Mode"},
    {40, 17, 'U', "Run Dos Command line"},
    {40, 19, 'H', "Enter Host / Remote Mode"},
    {1, 19, 'F', "Add Form Feed to Save File"},
    {1, 21, 'I', "Set Time of Day to Delay to"},
    {6, 25, 'E', "Return to DOS(Reset Modem)"},
    {46, 25, 'N', "Return to DOS(No Modem Reset)"},
};

struct Heading {
  int column;
  int row;
  const char* text;
};

constexpr Heading kHeadings[] = {
    {26, 1, "QUORVEL Version 2.4B2"},
    {1, 3, "File Selections "},
    {40, 3, " Execution Selections"},
    {1, 17, " Misc Selections"},
};

std::string EntryText(const Entry& entry) {
  return std::string(" ") + entry.letter + "   " + entry.label;
}

std::string ViewFlagText(const Screen& screen) {
  return screen.Text(64, 9, 15);
}

// The 80 x 25 text of the menu as it should stand.
std::vector<std::string> ExpectedMenuRows(bool viewFlag) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  auto put = [&](int column, int row, const std::string& text) {
    rows[row - 1].replace(column - 1, text.size(), text);
  };
  for (const Heading& heading : kHeadings)
    put(heading.column, heading.row, heading.text);
  for (const Entry& entry : kEntries)
    put(entry.column, entry.row, EntryText(entry));
  put(64, 9, viewFlag ? "Viewflag  TRUE" : "Viewflag  FALSE");
  return rows;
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

// The terminal as the program found it: the normal screen, the modes of the tty, a cursor.
void ExpectTerminalRestored(const AppUnderTest& app) {
  const Screen& screen = app.Screen();
  EXPECT_FALSE(screen.AltScreen()) << app.Dump();
  EXPECT_FALSE(screen.Shows("QUORVEL Version")) << app.Dump();
  EXPECT_FALSE(screen.Shows("Return to DOS")) << app.Dump();
  EXPECT_TRUE(screen.Cursor().visible) << app.Dump();
  termios before = app.TermiosBefore();
  termios after = app.TermiosNow();
  EXPECT_TRUE(after.c_lflag & ICANON) << DescribeTermios(after);
  EXPECT_TRUE(after.c_lflag & ECHO) << DescribeTermios(after);
  EXPECT_EQ(after.c_lflag, before.c_lflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_iflag, before.c_iflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_oflag, before.c_oflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_cflag, before.c_cflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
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

TEST_P(MainMenuDrawing, EveryEntryHeadingAndColourInItsPlace) {
  AppOptions options = MenuOptions();
  options.columns = GetParam().columns;
  options.rows = GetParam().rows;
  AppUnderTest& app = StartAtMenu(std::move(options));
  const Screen& screen = app.Screen();

  // The whole text, blanks included: nothing stray, nothing missing; a bigger terminal gets
  // the same screen in its top-left corner.
  std::vector<std::string> expected = ExpectedMenuRows(false);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(screen.Text(1, row, 80), expected[row - 1]) << "row " << row << "\n" << app.Dump();

  for (const Entry& entry : kEntries) {
    SCOPED_TRACE(std::string("entry ") + entry.letter);
    // A space, the letter and a space highlighted, then two spaces and the label.
    ExpectColoured(screen, entry.column, entry.row, std::string(" ") + entry.letter + " ",
                   kHighlight);
    ExpectColoured(screen, entry.column + 3, entry.row, std::string("  ") + entry.label, kNormal);
  }
  for (const Heading& heading : kHeadings) {
    SCOPED_TRACE(std::string("heading ") + heading.text);
    ExpectColoured(screen, heading.column, heading.row, heading.text, kHighlight);
  }
  ExpectColoured(screen, 64, 9, "Viewflag  ", kNormal);
  ExpectColoured(screen, 74, 9, "FALSE", kHighlight);

  // The background is grey everywhere, and nothing blinks.
  int wrongCells = 0;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      ScreenCell cell = screen.Cell(column, row);
      if (cell.bg != kGrey || cell.blink) ++wrongCells;
    }
  EXPECT_EQ(wrongCells, 0) << app.Dump();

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
    std::vector<std::string> expected = ExpectedMenuRows(step.flag);
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(screen.Text(row), expected[row - 1]) << "row " << row << "\n" << app.Dump();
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

std::string SignalName(const ::testing::TestParamInfo<int>& param) {
  const char* name = sigabbrev_np(param.param);
  return name ? name : "RT" + std::to_string(param.param);
}

// COM1 is a pty link of the program's own, which every way out must remove.
AppOptions PtyLinkOptions(const std::filesystem::path& link) {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "pty:" + link.string()}, {"QUORVEL_COM2", "none"}};
  return options;
}

class MainMenuSignal : public MainMenuE2e, public ::testing::WithParamInterface<int> {};

TEST_P(MainMenuSignal, EndsWithStatus128PlusTheSignalAndGivesTheTerminalBack) {
  const testing::TempDir links;
  const std::filesystem::path link = links.Path() / "com1";
  AppUnderTest& app = StartAtMenu(PtyLinkOptions(link));
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  app.Signal(GetParam());
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(128 + GetParam())) << app.Dump();
  ExpectTerminalRestored(app);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the pty link is left behind";
}

// Every signal from outside whose default ends the process.
INSTANTIATE_TEST_SUITE_P(Signals, MainMenuSignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGXCPU, SIGXFSZ, SIGPROF, SIGRTMIN + 2),
                         SignalName);

class MainMenuCrash : public MainMenuE2e, public ::testing::WithParamInterface<int> {};

TEST_P(MainMenuCrash, GivesTheTerminalBackAndRemovesThePtyLinkBeforeTheDefaultAction) {
  const testing::TempDir links;
  const std::filesystem::path link = links.Path() / "com1";
  AppUnderTest& app = StartAtMenu(PtyLinkOptions(link));
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  app.Signal(GetParam());
  EXPECT_EQ(app.WaitExit(), ExitStatus::Signal(GetParam())) << app.Dump();
  ExpectTerminalRestored(app);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the pty link is left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, MainMenuCrash, ::testing::Values(SIGSEGV, SIGABRT, SIGBUS),
                         SignalName);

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
  std::vector<std::string> expected = ExpectedMenuRows(false);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(app.Screen().Text(row), expected[row - 1]) << "row " << row << "\n" << app.Dump();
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
  EXPECT_NE(output.find("80 x 25"), std::string::npos) << output;
  const Screen& screen = app.Screen();
  EXPECT_FALSE(screen.AltScreenEverUsed()) << app.Dump();
  termios before = app.TermiosBefore();
  termios after = app.TermiosNow();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << DescribeTermios(after);
  EXPECT_EQ(after.c_iflag, before.c_iflag) << DescribeTermios(after);
  EXPECT_EQ(after.c_oflag, before.c_oflag) << DescribeTermios(after);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmallTerminal,
                         ::testing::Values(TerminalSize{79, 25}, TerminalSize{80, 24},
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
    std::vector<std::string> expected = ExpectedMenuRows(false);
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(app.Screen().Text(row), expected[row - 1]) << "row " << row << "\n" << app.Dump();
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

}  // namespace
}  // namespace quorvel::e2e
