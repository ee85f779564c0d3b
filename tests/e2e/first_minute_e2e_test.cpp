// The first minute with a board: a line named on the command line (-l, -t), a device or link
// given without -l, an 80 x 24 terminal, UTF-8 text and Ctrl-C for the line, on the real
// binary with a pseudo-terminal cable or a TCP peer as the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

// A board on a device, reached in terminal mode straight from the command line.
AppOptions OnDevice(
    const PtyCable& cable, const std::string& format,
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
  AppOptions options;
  options.arguments = {"-l", cable.DevicePath() + "@115200" + format, "-t"};
  options.environment = {{"QUORVEL_COM1", std::nullopt}, {"QUORVEL_COM2", "none"}};
  for (auto& variable : environment)
    options.environment.push_back(std::move(variable));
  return options;
}

void LeaveFromTheMenu(AppUnderTest& app) {
  app.SendBytes("\x01");  // Ctrl-A
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// -l DEVICE@115200 (with 8N1 or no format at all) -t: terminal mode on the device at 115200
// 8N1 as the far end reads it, and an XMODEM send at once, with no settings screen.
TEST(FirstMinuteE2e, ADeviceOnTheCommandLineRunsAt8N1AndSendsByXmodemAtOnce) {
  for (const char* format : {",8N1", ""}) {
    SCOPED_TRACE(std::string("@115200") + format);
    PtyCable com1;
    AppOptions options = OnDevice(com1, format);
    options.files = {{"out.bin", "data"}};
    AppUnderTest app(std::move(options));
    ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
    const termios modes = com1.End().Modes();
    EXPECT_EQ(cfgetospeed(&modes), B115200) << DescribeTermios(modes);
    EXPECT_EQ(modes.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << DescribeTermios(modes);
    // A pseudo-terminal clears PARENB whatever is asked; PARODD and CSTOPB it keeps.
    EXPECT_EQ(modes.c_cflag & (PARENB | PARODD | CSTOPB), 0u) << DescribeTermios(modes);
    app.Type("ab");
    EXPECT_EQ(com1.End().Receive(app, 2), "ab");

    app.SendBytes("\x01");
    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    app.Type("S");
    app.WaitIdle();
    app.Type("C");
    app.WaitIdle();
    app.Type("out.bin\r");
    app.WaitIdle();
    com1.End().Send(app, "C");
    const std::string block = com1.End().Receive(app, 133);
    EXPECT_EQ(Printable(block.substr(0, 7)), Printable("\x01\x01\xFE"
                                                       "data"));
    com1.End().Send(app, "\x06");
    EXPECT_EQ(Printable(com1.End().Receive(app, 1)), "\\x04");  // EOT
    com1.End().Send(app, "\x06");
    app.WaitIdle();
    EXPECT_FALSE(app.Screen().Shows("Must have an 8 bit word size")) << app.Dump();
    for (int i = 0; i < 3 && !MenuShown(app.Screen()); ++i) {
      app.Type(" ");  // any key the transfer's end waits for
      app.WaitIdle();
    }
    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  }
}

TEST(FirstMinuteE2e, ATcpLinkOnTheCommandLine) {
  TcpListener board;
  AppOptions options;
  options.arguments = {"--line", "tcp:127.0.0.1:" + std::to_string(board.Port()), "-t"};
  options.environment = {{"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  RemoteEnd far = board.Accept(app);
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("hi");
  EXPECT_EQ(far.Receive(app, 2), "hi");
  far.Send(app, "login: ");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("login: "); })) << app.Dump();
  LeaveFromTheMenu(app);
}

TEST(FirstMinuteE2e, ADeviceOrLinkWithoutDashLGetsAHint) {
  PtyCable cable;
  struct Case {
    std::string word;
    std::string hint;
  };
  const Case cases[] = {
      {cable.DevicePath(),
       cable.DevicePath() + " is a device; use -l " + cable.DevicePath() + "@115200"},
      {"tcp:127.0.0.1:23", "tcp:127.0.0.1:23 is a link; use -l tcp:127.0.0.1:23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    AppOptions options;
    options.arguments = {c.word};
    options.environment = {{"QUORVEL_COM1", "none"}};
    AppUnderTest app(std::move(options));
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(2)) << app.Dump();
    EXPECT_EQ(app.Output(), "quorvel: " + c.hint + "\r\n");
    EXPECT_FALSE(app.Screen().AltScreenEverUsed());
  }
}

// QUORVEL_CTRL_C=line: Ctrl-C goes to the board like any other key; Ctrl-A, then N leave.
TEST(FirstMinuteE2e, CtrlCGoesToTheLineUnderItsSetting) {
  PtyCable com1;
  AppUnderTest app(OnDevice(com1, "", {{"QUORVEL_CTRL_C", "line"}}));
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.SendBytes("\x03");
  EXPECT_EQ(Printable(com1.End().Receive(app, 1)), "\\x03");
  app.WaitIdle();
  EXPECT_TRUE(app.Running());
  LeaveFromTheMenu(app);
}

// UTF-8 from the board, each case in writes of its own: the right glyphs on the screen, and
// the save file byte for byte as received.
TEST(FirstMinuteE2e, Utf8TextShowsTheRightGlyphsAndIsCapturedAsReceived) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    const char* shown;  // as the terminal shows it, in UTF-8
  };
  const Case cases[] = {
      {"ASCII", {"plain"}, "plain"},
      {"degrees",
       {"23\xC2\xB0"
        "C"},
       "23\xC2\xB0"
       "C"},
      {"e acute", {"caf\xC3\xA9"}, "caf\xC3\xA9"},
      {"box drawing",
       {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
       "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},
      {"four bytes", {"a\xF0\x9F\x98\x80z"}, "a\xE2\x96\xA0z"},
      {"split across writes", {"x\xE2\x95", "\x90y"}, "x\xE2\x95\x90y"},
      {"broken", {"b\xC3(\xFF)"}, "b\xE2\x96\xA0(\xE2\x96\xA0)"},
  };
  PtyCable com1;
  AppUnderTest app(OnDevice(com1, "", {{"QUORVEL_CHARSET", "utf-8"}}));
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("O");
  app.WaitIdle();
  app.Type("cap.txt\r");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Capture ON"); })) << app.Dump();
  std::string received;
  int row = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& piece : c.writes) {
      com1.End().Send(app, piece);
      received += piece;
      app.WaitIdle();
    }
    com1.End().Send(app, "\r\n");
    received += "\r\n";
    app.WaitIdle();
    EXPECT_EQ(app.Screen().Text(row).substr(0, std::string(c.shown).size()), c.shown) << app.Dump();
    ++row;
  }
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("C");
  app.WaitIdle();
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  EXPECT_EQ(Printable(ReadFile(app.WorkDir() / "cap.txt")), Printable(received));
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// ---- an 80 x 24 terminal: the screen less one row, never the cursor's ----

AppOptions Short(AppOptions options) {
  options.rows = 24;
  return options;
}

TEST(ShortTerminalE2e, TheMainMenuLeavesOutAnEmptyRow) {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(Short(std::move(options)));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  const Screen& screen = app.Screen();
  EXPECT_EQ(screen.Text(1, 5, 16), " S   Send a File") << app.Dump();
  EXPECT_EQ(screen.Text(1, 21, 32), " I   Set Time of Day to Delay to") << app.Dump();
  // Row 25's two ways out stand on the terminal's last row.
  EXPECT_EQ(screen.Text(6, 24, 31), " E   Return to DOS(Reset Modem)") << app.Dump();
  EXPECT_EQ(screen.Text(46, 24, 34), " N   Return to DOS(No Modem Reset)") << app.Dump();
  EXPECT_EQ(screen.Cursor().row, 1);
  EXPECT_EQ(screen.Cursor().column, 1);
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// Text that fills the screen and scrolls, the cursor on the bottom row: the status line is
// left out and the last 24 rows show, the cursor's on the terminal's last row. Once the
// screen is cleared, the status line is back.
TEST(ShortTerminalE2e, TerminalModeShowsTheBottomRowsWhileTextScrolls) {
  PtyCable com1;
  AppUnderTest app(Short(OnDevice(com1, "")));
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  std::string text;
  for (int line = 1; line <= 40; ++line)
    text += "line " + std::to_string(line) + "\r\n";
  com1.End().Send(app, text + "board$ ");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Text(1, 24, 7) == "board$ "; }))
      << app.Dump();
  const Screen& screen = app.Screen();
  EXPECT_EQ(screen.Text(1, 23, 7), "line 40") << app.Dump();
  EXPECT_EQ(screen.Text(1, 1, 7), "line 18") << app.Dump();
  EXPECT_EQ(screen.Cursor().row, 24) << app.Dump();
  EXPECT_EQ(screen.Cursor().column, 8) << app.Dump();
  app.SendBytes("\x0c");  // Ctrl-L clears the terminal window
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  LeaveFromTheMenu(app);
}

// The message line: a message waits for its key on row 1, which stays in view.
TEST(ShortTerminalE2e, AMessageOnTheMessageLineStaysInView) {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"COMSPEC", ""}};
  AppUnderTest app(Short(std::move(options)));
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) {
    return s.Text(61, 1, 19) == "Any key to continue";
  })) << app.Dump();
  EXPECT_EQ(app.Screen().Text(1, 1, 33), "COMSPEC not found. QUORVEL abort.");
  EXPECT_EQ(app.Screen().Cursor().row, 1);
  app.Type("x");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(1)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
