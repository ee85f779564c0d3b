// Menu letter B of the real program: each quick choice and the manual screen's answers reach
// the line behind the port. Two kinds of cable show it: a pseudo-terminal handed to the
// program as a serial device, whose termios (read on our end) carry the speed, the stop
// bits and the parity's sense (the kernel forces CS8 and clears PARENB on a pseudo-terminal,
// so the word size and whether there is parity at all cannot be seen there); and a
// pseudo-terminal the program makes itself (pty:PATH), which keeps no termios of the
// program's but masks every byte to the word size, as a real line's wire would.
#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

constexpr int kNormal = 1;
constexpr int kHighlight = 4;

bool QuickChoicesShown(const Screen& screen) {
  return screen.Text(10, 18, 18) == " Your Choice .... ";
}

struct Expected {
  speed_t speed;
  bool twoStopBits;
  bool oddParity;  // PARODD: odd parity (kept on a pseudo-terminal, PARENB is not)
  int dataBits;
  int port;  // 1 or 2: where the line now is
  bool echo;
};

struct SettingsCase {
  const char* name;
  std::string keys;  // after B; empty: B is not chosen at all (the start-up settings)
  Expected expected;
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<SettingsCase>& info) {
  return info.param.name;
}

const SettingsCase kCases[] = {
    // Without B the line runs as start-up left it: 1200 baud, odd parity, 2 stop bits, 7 bits.
    {"StartUp", "", {B1200, true, true, 7, 1, true}},
    {"Quick1", "1", {B300, true, false, 7, 1, true}},  // even parity
    {"Quick2", "2", {B1200, false, false, 8, 1, true}},
    {"Quick4", "4", {B2400, false, false, 8, 1, true}},
    // Manual: 2400 baud, no parity, one stop bit, 8 bits, echo on, COM1.
    {"Manual500310", "3500310", {B2400, false, false, 8, 1, true}},
    // Keys the questions do not allow are passed over.
    {"ManualWithWrongKeys", "39x5a0z0!3-1q0", {B2400, false, false, 8, 1, true}},
    // Manual: 1200 baud, even parity, two stop bits, 7 bits, echo off, and the line on COM2.
    {"Manual421201", "3421201", {B1200, true, false, 7, 2, false}},
    // Any other key re-applies what was there.
    {"Escape", "\x1b", {B1200, true, true, 7, 1, true}},
};

class LineSettingsE2e : public ::testing::TestWithParam<SettingsCase> {
 protected:
  // B and the case's keys, then back at the menu.
  void ChooseSettings(AppUnderTest& app, const std::string& keys) {
    if (keys.empty()) return;
    app.Type("B");
    ASSERT_TRUE(app.WaitUntil(QuickChoicesShown)) << app.Dump();
    app.SendBytes(keys);
    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  }
  void EnterTerminal(AppUnderTest& app) {
    app.Type("T");
    ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  }
};

TEST_P(LineSettingsE2e, DeviceGetsTheSpeedStopBitsAndParity) {
  const SettingsCase& c = GetParam();
  PtyCable com1;
  PtyCable com2;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", com1.DevicePath()}, {"QUORVEL_COM2", com2.DevicePath()}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  ChooseSettings(app, c.keys);
  if (HasFatalFailure()) return;

  RemoteEnd& line = c.expected.port == 1 ? com1.End() : com2.End();
  const termios modes = line.Modes();
  EXPECT_EQ(cfgetospeed(&modes), c.expected.speed) << DescribeTermios(modes);
  EXPECT_EQ(cfgetispeed(&modes), c.expected.speed) << DescribeTermios(modes);
  EXPECT_EQ((modes.c_cflag & CSTOPB) != 0, c.expected.twoStopBits) << DescribeTermios(modes);
  EXPECT_EQ((modes.c_cflag & PARODD) != 0, c.expected.oddParity) << DescribeTermios(modes);
  // Raw: nothing of the line's bytes is kept, translated or taken for flow control.
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << DescribeTermios(modes);
  EXPECT_EQ(modes.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u) << DescribeTermios(modes);
  EXPECT_EQ(modes.c_oflag & OPOST, 0u) << DescribeTermios(modes);

  // Terminal mode works on that port, with the echo the settings chose.
  EnterTerminal(app);
  if (HasFatalFailure()) return;
  EXPECT_EQ(app.Screen().Text(56, 1, 8), c.expected.echo ? "Echo ON " : "Echo OFF") << app.Dump();
  app.Type("ab");
  app.WaitIdle();
  EXPECT_EQ(line.Receive(app, 2), "ab");
  // The local echo is drawn at the front end's pace, which may come after the line's bytes.
  const std::string echo = c.expected.echo ? "ab" : "  ";
  EXPECT_TRUE(app.WaitUntil([&](const Screen& s) { return s.Text(1, 2, 2) == echo; }))
      << app.Dump();
  line.Send(app, "cd");
  EXPECT_TRUE(app.WaitUntil([&](const Screen& s) {
    return s.Text(1, 2, 4) == (c.expected.echo ? "abcd" : "cd  ");
  })) << app.Dump();

  // A clean end gives the devices back: their lock files go with them.
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  for (const PtyCable* cable : {&com1, &com2}) {
    const std::string device = cable->DevicePath();
    std::string name = device.substr(device.find("pts/"));
    name[3] = '_';  // pts/N -> pts_N
    const std::string lock = "/var/lock/LCK.." + name;
    EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
  }
}

TEST_P(LineSettingsE2e, PtyLinkCarriesTheWordSize) {
  const SettingsCase& c = GetParam();
  TempDir links;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "pty:" + (links.Path() / "com1").string()},
                         {"QUORVEL_COM2", "pty:" + (links.Path() / "com2").string()}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  RemoteEnd line = RemoteEnd::OpenPty(links.Path() / (c.expected.port == 1 ? "com1" : "com2"));
  ChooseSettings(app, c.keys);
  if (HasFatalFailure()) return;
  EnterTerminal(app);
  if (HasFatalFailure()) return;
  // é is 0x82 in the PC's character set: on a 7-bit line its top bit is gone.
  app.Type("\u00e9A");
  app.WaitIdle();
  const std::string expected = c.expected.dataBits == 8 ? "\x82"
                                                          "A"
                                                        : "\x02"
                                                          "A";
  EXPECT_EQ(Printable(line.Receive(app, 2)), Printable(expected));
}

INSTANTIATE_TEST_SUITE_P(Choices, LineSettingsE2e, ::testing::ValuesIn(kCases), CaseName);

// The screens the choices are made on.
// QUORVEL_COM1=DEVICE@SPEED: the device runs at that speed from the start and whatever the
// settings choose later, and the program works over it as over any line.
TEST(LineSpeedE2e, AFixedSpeedHoldsWhateverTheSettingsChoose) {
  PtyCable com1;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", com1.DevicePath() + "@115200"}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  for (const char* keys : {"", "4", "1", "3700310"}) {
    SCOPED_TRACE(std::string("B then ") + keys);
    if (*keys) {
      app.Type("B");
      ASSERT_TRUE(app.WaitUntil(QuickChoicesShown)) << app.Dump();
      app.SendBytes(keys);
      ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    }
    const termios modes = com1.End().Modes();
    EXPECT_EQ(cfgetospeed(&modes), B115200) << DescribeTermios(modes);
    EXPECT_EQ(cfgetispeed(&modes), B115200) << DescribeTermios(modes);
  }
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("ab");
  app.WaitIdle();
  EXPECT_EQ(com1.End().Receive(app, 2), "ab");
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

TEST(LineSpeedE2e, ASpeedThatIsNoWholeNumberStopsTheProgramBeforeTheScreen) {
  PtyCable com1;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", com1.DevicePath() + "@0"}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(1)) << app.Dump();
  EXPECT_NE(app.Output().find("QUORVEL_COM1=" + com1.DevicePath() + "@0: the speed after @"),
            std::string::npos)
      << app.Output();
  EXPECT_FALSE(app.Screen().AltScreenEverUsed());
}

TEST(LineSettingsScreensE2e, QuickChoicesAndTheManualQuestions) {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("B");
  ASSERT_TRUE(app.WaitUntil(QuickChoicesShown)) << app.Dump();
  const Screen& screen = app.Screen();
  const std::pair<int, std::string> quick[] = {{10, " 1   For 300 Baud"},
                                               {12, " 2   For 1200 Baud"},
                                               {14, " 3   For Manual Selections"},
                                               {16, " 4   For 2400 Baud"}};
  for (const auto& [row, text] : quick) {
    EXPECT_EQ(screen.Text(10, row, static_cast<int>(text.size())), text) << app.Dump();
    EXPECT_EQ(screen.Cell(11, row).fg, kHighlight) << "row " << row;
    EXPECT_EQ(screen.Cell(15, row).fg, kNormal) << "row " << row;
  }

  struct Question {
    char answer;
    std::vector<std::string> rows;  // from row 3, column 10 of the window
  };
  const Question questions[] = {
      {'5',
       {"Baud", "Rate", "", " 0   110", " 1   150", " 2   300", " 3   600", " 4  1200", " 5  2400",
        " 6  4800", " 7  9600", "", "Enter your choice : "}},
      {'0', {"Parity", "", "", " 0  None", " 1  Odd", " 2  Even", "", "Enter your choice : "}},
      {'0', {"Stop", "Bits", "", " 0  One", " 1  Two", "", "Enter your choice : "}},
      {'3', {"Word", "Size", "", " 2  7 Bits", " 3  8 Bits", "", "Enter your choice : "}},
      {'1', {"Echo", "", "", " 0  Off", " 1  On", "", "Enter your choice : "}},
      {'0', {"Comm", "Port", "", " 0  1", " 1  2", "", "Enter your choice : "}},
  };
  app.Type("3");
  for (const Question& q : questions) {
    SCOPED_TRACE("the question " + q.rows[0]);
    app.WaitIdle();
    for (std::size_t i = 0; i < q.rows.size(); ++i) {
      const int row = 3 + static_cast<int>(i);
      std::string text = screen.Text(10, row, 71);
      text.erase(text.find_last_not_of(' ') + 1);
      std::string want = q.rows[i];
      want.erase(want.find_last_not_of(' ') + 1);
      EXPECT_EQ(text, want) << "row " << row << "\n" << app.Dump();
      if (q.rows[i].size() > 2 && q.rows[i][0] == ' ') {
        EXPECT_EQ(screen.Cell(11, row).fg, kHighlight) << "row " << row;
        EXPECT_EQ(screen.Cell(14, row).fg, kNormal) << "row " << row;
      }
    }
    // Nothing outside the window: columns 1..9 and rows 1..2 stay blank.
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(screen.Text(1, row, 9), std::string(9, ' ')) << "row " << row;
    EXPECT_EQ(screen.Text(1), std::string(80, ' ')) << app.Dump();
    // The cursor waits behind the prompt.
    EXPECT_EQ(screen.Cursor().column, 30) << app.Dump();
    EXPECT_EQ(screen.Cursor().row, 3 + static_cast<int>(q.rows.size()) - 1) << app.Dump();
    app.SendBytes(std::string(1, q.answer));
  }
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
