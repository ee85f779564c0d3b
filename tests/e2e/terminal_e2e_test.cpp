// Terminal mode of the real program with a peer on COM1: a pseudo-terminal the program makes
// (pty:PATH) and we open as the far end of the cable, or a serial device behind a socat
// cable. What is typed reaches the line, what the line brings lands on the screen (a burst
// from a device, throttled, to its last line), and the local keys, the status line, the saved
// screen, the function keys and the recall editor do what terminal mode promises.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

constexpr int kNormal = 1;     // blue text
constexpr int kHighlight = 4;  // red text
constexpr int kGrey = 7;       // the main background
constexpr int kGreen = 2;      // the alternate background (10 on a background is 2)

constexpr const char* kStatusText = "To Exit Terminal Mode hit Ctrl A      Printer ";

std::string StatusLine(bool printer, bool echo, bool capture) {
  auto onOff = [](bool on) { return on ? std::string("ON") : std::string("OFF"); };
  std::string text = "    " + std::string(kStatusText) + onOff(printer) + "  Echo " + onOff(echo) +
                     "  Capture " + onOff(capture);
  text.resize(80, ' ');
  return text;
}

// A row of the screen with the trailing blanks cut off.
std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.Text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A key to press, or bytes to send as a terminal would for typed characters.
using Input = std::variant<Key, std::string>;

class TerminalE2e : public ::testing::Test {
 protected:
  // Starts the program with a pseudo-terminal behind COM1 and opens our end of it.
  AppUnderTest& Start(AppOptions options = {}) {
    linkPath_ = linkDir_.Path() / "com1";
    options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath_.string());
    options.environment.emplace_back("QUORVEL_COM2", "none");
    options.environment.emplace_back("QUORVEL_PRINTER", PrinterPath().string());
    app_ = std::make_unique<AppUnderTest>(std::move(options));
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app_->Dump());
    remote_ = RemoteEnd::OpenPty(linkPath_);
    return *app_;
  }

  void EnterTerminal() {
    app_->Type("T");
    if (!app_->WaitUntil(TerminalShown)) throw HarnessError("no terminal mode\n" + app_->Dump());
  }

  void LeaveTerminal() {
    app_->SendBytes("\x01");
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no way out to the menu\n" + app_->Dump());
  }

  // O at the main menu: the save file opened under that name, back at the menu.
  void OpenSaveFile(std::string_view name) {
    app_->Type("O");
    if (!app_->WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      throw HarnessError("no file name asked for\n" + app_->Dump());
    app_->Type(name);
    app_->Press(Key::Enter);
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no menu after O\n" + app_->Dump());
  }

  // Remote text on the screen: sent, then waited for until the predicate holds.
  void RemoteSends(std::string_view bytes, const std::function<bool(const Screen&)>& shown) {
    remote_.Send(*app_, bytes);
    if (!app_->WaitUntil(shown))
      throw HarnessError("never shown: \"" + Printable(bytes) + "\"\n" + app_->Dump());
  }
  // Remote text that ends with a marker that stays on the screen.
  void RemoteSendsShown(std::string_view bytes, std::string_view marker) {
    RemoteSends(bytes, [&](const Screen& s) { return s.Shows(marker); });
  }

  void Give(const Input& input) {
    if (const Key* key = std::get_if<Key>(&input))
      app_->Press(*key);
    else
      app_->SendBytes(std::get<std::string>(input));
    app_->WaitIdle();
  }

  std::filesystem::path PrinterPath() const { return linkDir_.Path() / "printer.out"; }

  TempDir linkDir_;
  std::filesystem::path linkPath_;
  std::unique_ptr<AppUnderTest> app_;
  RemoteEnd remote_;
};

// ---- what is typed ----

TEST_F(TerminalE2e, TypedKeysReachTheLineByteForByte) {
  AppUnderTest& app = Start();
  EnterTerminal();
  struct Case {
    const char* name;
    std::vector<Input> keys;
    std::string onLine;
  };
  const Case cases[] = {
      {"letters, digits and punctuation",
       {std::string("Hello, World! 0123 ~`{}|\"'")},
       "Hello, World! 0123 ~`{}|\"'"},
      // Flow-control bytes and the other control keys that terminal mode does not keep.
      {"control keys that are not local",
       {std::string("\x02\x04\x06\x07\x0e\x11\x13\x14\x17\x1a")},
       "\x02\x04\x06\x07\x0e\x11\x13\x14\x17\x1a"},
      {"Enter", {Key::Enter}, "\r"},
      {"Tab", {Key::Tab}, "\t"},
      {"Backspace", {Key::Backspace}, "\b"},
      {"Esc", {Key::Escape}, "\x1b"},
      // An extended key that is not the recall editor's or a function key sends its scan
      // code as a character.
      {"Up", {Key::Up}, "H"},
      {"Left", {Key::Left}, "K"},
      {"Right", {Key::Right}, "M"},
      {"Home", {Key::Home}, "G"},
      {"End", {Key::End}, "O"},
      {"PageUp", {Key::PageUp}, "I"},
      {"PageDown", {Key::PageDown}, "Q"},
      {"Insert", {Key::Insert}, "R"},
      {"Delete", {Key::Delete}, "S"},
      // Keys kept locally send nothing: the next key is the next byte on the line.
      {"Ctrl-\\ is swallowed", {std::string("\x1cz")}, "z"},
      // Ctrl-] begins a local command; a key of none after it goes, and Ctrl-] before it.
      {"Ctrl-] twice sends one", {std::string("\x1d\x1d")}, "\x1d"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Input& key : c.keys)
      Give(key);
    EXPECT_EQ(Printable(remote_.Receive(app, c.onLine.size())), Printable(c.onLine));
    if (first) {
      // Echo is on: the typed text also stands at the top of the terminal window.
      EXPECT_EQ(Trimmed(app.Screen(), 2), c.onLine) << app.Dump();
      EXPECT_EQ(app.Screen().Cursor().column, static_cast<int>(c.onLine.size()) + 1);
      first = false;
    }
  }
  // Nothing more came than the cases expected.
  app.SendBytes("!");
  EXPECT_EQ(remote_.Receive(app, 1), "!");
}

// ---- what is received ----

struct ShownRow {
  int row;
  std::string text;  // UTF-8, trailing blanks cut
};

TEST_F(TerminalE2e, ReceivedTextTabsAndTheCursorLandWhereTheyShould) {
  AppUnderTest& app = Start();
  EnterTerminal();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<ShownRow> rows;  // rows 2.. of the window; every other row is blank
    int column;                  // the cursor afterwards
    int row;
    int bells = 0;
  };
  std::string thirtyLines;
  std::vector<ShownRow> lastTwentyFour;
  for (int i = 1; i <= 30; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "L%02d", i);
    thirtyLines += line;
    if (i < 30) thirtyLines += "\r\n";
    if (i >= 7) lastTwentyFour.push_back({i - 5, line});
  }
  const Case cases[] = {
      {"plain text starts at the top of the window", "abc", {{2, "abc"}}, 4, 2},
      {"CR LF starts the next row", "one\r\ntwo", {{2, "one"}, {3, "two"}}, 4, 3},
      {"LF alone goes down in the same column", "ab\ncd", {{2, "ab"}, {3, "  cd"}}, 5, 3},
      {"CR alone goes back to column 1", "abc\rX", {{2, "Xbc"}}, 2, 2},
      {"BS moves left without erasing", "abc\b\bX", {{2, "aXc"}}, 3, 2},
      {"TAB in column 5 writes four blanks to column 9", "abcd\tX", {{2, "abcd    X"}}, 10, 2},
      {"TAB in column 2 goes to column 9", "a\tX", {{2, "a       X"}}, 10, 2},
      {"TAB in column 12 goes to column 17", "abcdefghijk\tX", {{2, "abcdefghijk     X"}}, 18, 2},
      // A TAB in a stop column moves on to the next stop, and none leaves a mark; past
      // column 73 the next stop is the next row's first column.
      {"TAB in column 1 goes to column 9", "\t", {}, 9, 2},
      {"TAB in column 1, then a letter", "\tZ", {{2, "        Z"}}, 10, 2},
      {"TAB in column 9 goes to column 17", "12345678\tZ", {{2, "12345678        Z"}}, 18, 2},
      {"a second TAB goes to the next stop", "a\t\tZ", {{2, "a               Z"}}, 18, 2},
      {"TAB in column 80 goes to the next row",
       std::string(79, 'w') + "\tZ",
       {{2, std::string(79, 'w')}, {3, "Z"}},
       2,
       3},
      // 7-bit stripping: 0xC1 is 'A'; 0x80 and 0xFF strip to NUL and DEL, which are dropped.
      {"bit 7 stripped, NUL and DEL dropped",
       std::string("\xC1\x80\xFF\x00\x7F", 5) + "B",
       {{2, "AB"}},
       3,
       2},
      {"control codes show their glyphs",
       "\x01\x02\x03\x1b[2J",
       {{2, "\u263A\u263B\u2665\u2190[2J"}},
       8,
       2},
      {"column 80 wraps to the next row",
       std::string(80, 'w') + "xyz",
       {{2, std::string(80, 'w')}, {3, "xyz"}},
       4,
       3},
      {"BEL rings and shows nothing",
       "ab\x07"
       "c",
       {{2, "abc"}},
       4,
       2,
       1},
      // The window scrolls under the status line, which stays.
      {"thirty lines scroll the window", thirtyLines, lastTwentyFour, 4, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.SendBytes("\x0c");  // Ctrl-L: the window cleared, the cursor home
    app.WaitIdle();
    const int bellsBefore = app.Screen().Bells();
    std::vector<std::string> expected(26);
    for (const ShownRow& r : c.rows)
      expected[static_cast<std::size_t>(r.row)] = r.text;
    auto matches = [&](const Screen& s) {
      for (int row = 2; row <= 25; ++row)
        if (Trimmed(s, row) != expected[static_cast<std::size_t>(row)]) return false;
      return s.Cursor().column == c.column && s.Cursor().row == c.row;
    };
    remote_.Send(app, c.bytes);
    // The bytes come on their own time; the expectations below say what differs if they
    // never make the screen match.
    app.WaitUntil(matches);
    for (int row = 2; row <= 25; ++row)
      EXPECT_EQ(Trimmed(app.Screen(), row), expected[static_cast<std::size_t>(row)])
          << "row " << row << "\n"
          << app.Dump();
    EXPECT_EQ(app.Screen().Cursor().column, c.column) << app.Dump();
    EXPECT_EQ(app.Screen().Cursor().row, c.row) << app.Dump();
    EXPECT_EQ(app.Screen().Bells() - bellsBefore, c.bells);
    // Received text in the normal colours.
    for (const ShownRow& r : c.rows) {
      ScreenCell cell = app.Screen().Cell(1, r.row);
      EXPECT_EQ(cell.fg, kNormal) << "row " << r.row << " " << cell;
      EXPECT_EQ(cell.bg, kGrey) << "row " << r.row << " " << cell;
    }
    EXPECT_EQ(app.Screen().Text(1), StatusLine(false, true, false));
  }
}

// Every thread of the process is stopped (by SIGSTOP).
bool Stopped(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string stat = ReadFile(task.path() / "stat");
    const std::size_t paren = stat.rfind(") ");
    if (paren == std::string::npos || paren + 2 >= stat.size() ||
        (stat[paren + 2] != 'T' && stat[paren + 2] != 't'))
      return false;
  }
  return !error;
}

// 500 KB from a serial device (a socat cable), over a hundred rings' worth: the device is read
// whatever the program's pace and throttled with XOFF as the ring fills, so that what the
// ring has no room for waits in the kernel. The last piece comes while the program is held
// up, and lands in the ring in one read: it fills the ring past the XOFF level with nothing
// more to come, and the XON goes as the ring empties, to a remote that stays silent. Once the
// line is drained and the program has settled, the burst's last lines are on the screen, every
// byte is in the save file, and nothing but XOFF and XON went the other way.
TEST(TerminalOnADevice, TheLastLinesOfABurstAreOnTheScreenOnceTheLineIsDrained) {
  std::vector<std::string> lines;
  std::string burst;
  for (int n = 1; burst.size() < 500'000; ++n) {
    char line[80];
    std::snprintf(line, sizeof line, "line %06d of the burst: the quick brown fox jumps over it",
                  n);
    lines.emplace_back(line);
    burst += lines.back() + "\r\n";
  }
  // More than the ring holds below its XOFF level (3872), less than one read of the device.
  constexpr std::size_t kLastPiece = 3950;
  const std::string_view bulk = std::string_view(burst).substr(0, burst.size() - kLastPiece);
  const std::string_view lastPiece = std::string_view(burst).substr(bulk.size());

  TempDir dir;
  SocatCable cable(dir.Path());
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", cable.DevicePath().string()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  RemoteEnd far = OpenFarEnd(cable);
  app.Type("O");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      << app.Dump();
  app.Type("burst.txt");
  app.Press(Key::Enter);
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();

  // A sanitizer build takes the burst in several seconds; WaitUntil then waits for the
  // program to settle.
  constexpr milliseconds kDrainDeadline{100'000};
  auto drained = [&](const Screen&) { return Drained(cable, far); };
  constexpr std::size_t kPiece = 16384;
  for (std::size_t at = 0; at < bulk.size(); at += kPiece) {
    far.Send(app, bulk.substr(at, kPiece));
    far.Pending();  // the program's XOFFs and XONs never fill our end's input
  }
  ASSERT_TRUE(app.WaitUntil(drained, kDrainDeadline)) << "the line was never drained\n"
                                                      << app.Dump();
  app.Signal(SIGSTOP);
  for (int i = 0; i < 10'000 && !Stopped(app.Pid()); ++i)
    usleep(1000);
  ASSERT_TRUE(Stopped(app.Pid()));
  far.Send(app, lastPiece);
  for (int i = 0; i < 10'000 && cable.Unread() != static_cast<int>(lastPiece.size()); ++i)
    usleep(1000);
  ASSERT_EQ(cable.Unread(), static_cast<int>(lastPiece.size()));
  app.Signal(SIGCONT);
  ASSERT_TRUE(app.WaitUntil(drained, kDrainDeadline)) << "the line was never drained\n"
                                                      << app.Dump();
  const Screen& screen = app.Screen();
  EXPECT_EQ(Trimmed(screen, 23), lines[lines.size() - 2]) << app.Dump();
  EXPECT_EQ(Trimmed(screen, 24), lines.back()) << app.Dump();
  const std::string sent = far.Pending();
  EXPECT_EQ(sent.find_first_not_of("\x11\x13"), std::string::npos) << Printable(sent);
  EXPECT_NE(sent.rfind('\x13'), std::string::npos) << "no XOFF: " << Printable(sent);
  EXPECT_GT(sent.find_last_of('\x11'), sent.rfind('\x13')) << "no XON after the last XOFF";

  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("C");  // the save file closed
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  const std::string saved = ReadFile(app.WorkDir() / "burst.txt");
  EXPECT_EQ(saved.size(), burst.size());
  EXPECT_TRUE(saved == burst) << "the save file is not the burst";
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// ---- the local keys ----

TEST_F(TerminalE2e, CtrlALeavesWithoutSendingAndCtrlOSendsTheNextKeyAsItIs) {
  AppUnderTest& app = Start();
  EnterTerminal();
  remote_.Send(app, "ready");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Text(1, 2, 5) == "ready"; }))
      << app.Dump();

  struct Case {
    const char* name;
    char key;
  };
  // Every key terminal mode would keep for itself, Ctrl-C (the end of the program) included.
  const Case cases[] = {
      {"Ctrl-A", '\x01'},  {"Ctrl-C", '\x03'}, {"Ctrl-E", '\x05'}, {"Ctrl-K", '\x0b'},
      {"Ctrl-L", '\x0c'},  {"Ctrl-O", '\x0f'}, {"Ctrl-P", '\x10'}, {"Ctrl-Y", '\x19'},
      {"Ctrl-\\", '\x1c'}, {"Ctrl-]", '\x1d'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Ctrl-O, then ") + c.name);
    const std::string before = app.Screen().Dump();
    app.SendBytes("\x0f");
    app.WaitIdle();
    app.SendBytes(std::string(1, c.key));
    app.WaitIdle();
    EXPECT_EQ(Printable(remote_.Receive(app, 1)), Printable(std::string(1, c.key)));
    // Not echoed, not acted on: the screen and the status line are as they were.
    EXPECT_EQ(app.Screen().Dump(), before);
    ASSERT_TRUE(app.Running());
  }

  // Ctrl-A alone goes back to the menu and sends nothing: the next byte on the line is the
  // next key typed in terminal mode.
  LeaveTerminal();
  EnterTerminal();
  app.Type("z");
  EXPECT_EQ(Printable(remote_.Receive(app, 1)), "z");
}

TEST_F(TerminalE2e, StatusLineFollowsEchoPrinterAndCapture) {
  AppUnderTest& app = Start();
  EnterTerminal();
  const Screen& screen = app.Screen();
  // Row 1 in the alternate pair: highlighted text on green.
  EXPECT_EQ(screen.Text(1), StatusLine(false, true, false)) << app.Dump();
  for (int column = 1; column <= 80; ++column) {
    ScreenCell cell = screen.Cell(column, 1);
    EXPECT_EQ(cell.bg, kGreen) << "column " << column << " " << cell;
    if (cell.glyph != U' ') {
      EXPECT_EQ(cell.fg, kHighlight) << "column " << column << " " << cell;
    }
  }
  EXPECT_EQ(screen.Cell(1, 2).bg, kGrey) << app.Dump();

  struct Step {
    const char* name;
    std::string key;  // a toggle, or nothing
    bool printer, echo, capture;
    std::string received;  // then the line sends this
    std::string typed;     // and this is typed
    bool typedShown;
  };
  const Step steps[] = {
      {"Ctrl-E turns echo off", "\x05", false, false, false, "r1", "t1", false},
      {"Ctrl-E turns it on again", "\x05", false, true, false, "r2", "t2", true},
      // Ctrl-Y without a save file only redraws the line.
      {"Ctrl-Y without a save file", "\x19", false, true, false, "r3", "t3", true},
      {"Ctrl-P turns the printer on", "\x10", true, true, false, "r4", "t4", true},
      // With echo off, typed keys are neither shown nor printed; received ones are printed.
      {"Ctrl-E with the printer on", "\x05", true, false, false, "r5", "t5", false},
      {"Ctrl-P turns the printer off", "\x10", false, false, false, "r6", "t6", false},
      {"Ctrl-E", "\x05", false, true, false, "r7", "t7", true},
  };
  int column = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    app.SendBytes(step.key);
    app.WaitIdle();
    EXPECT_EQ(screen.Text(1), StatusLine(step.printer, step.echo, step.capture)) << app.Dump();
    // The toggle leaves the cursor where it was in the window.
    EXPECT_EQ(screen.Cursor().column, column);
    EXPECT_EQ(screen.Cursor().row, 2);
    RemoteSendsShown(step.received, step.received);
    column += static_cast<int>(step.received.size());
    app.Type(step.typed);
    app.WaitIdle();
    EXPECT_EQ(remote_.Receive(app, step.typed.size()), step.typed);
    if (step.typedShown) column += static_cast<int>(step.typed.size());
    // The echo's frame may come a frame time after the idle check (the printer's first
    // use starts its thread meanwhile): wait for it rather than look once.
    EXPECT_TRUE(app.WaitUntil([&](const Screen& s) { return s.Cursor().column == column; }))
        << "cursor in column " << column << "\n"
        << app.Dump();
  }
  EXPECT_EQ(Trimmed(screen, 2), "r1r2t2r3t3r4t4r5r6r7t7") << app.Dump();
  EXPECT_EQ(ReadFile(PrinterPath()), "r4t4r5") << "what the printer got";
}

TEST_F(TerminalE2e, CtrlYPausesAndResumesTheSaveFileOpenedWithO) {
  AppUnderTest& app = Start();
  OpenSaveFile("capture.txt");
  EnterTerminal();
  const Screen& screen = app.Screen();
  EXPECT_EQ(screen.Text(1), StatusLine(false, true, true)) << app.Dump();

  struct Step {
    const char* name;
    std::string key;
    bool capture;
    std::string received;
    std::string typed;
  };
  const Step steps[] = {
      {"open: capture is on", "", true, "in1 ", "out1 "},
      {"Ctrl-Y pauses", "\x19", false, "in2 ", "out2 "},
      {"Ctrl-Y resumes", "\x19", true, "in3 ", "out3 "},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.key.empty()) {
      app.SendBytes(step.key);
      app.WaitIdle();
    }
    EXPECT_EQ(screen.Text(1), StatusLine(false, true, step.capture)) << app.Dump();
    RemoteSendsShown(step.received, step.received);
    app.Type(step.typed);
    app.WaitIdle();
    EXPECT_EQ(remote_.Receive(app, step.typed.size()), step.typed);
  }
  LeaveTerminal();
  app.Type("C");  // close the save file
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  EXPECT_EQ(ReadFile(app.WorkDir() / "capture.txt"), "in1 out1 in3 out3 ");
}

// A reader that follows the save file and the printer file (tail -f) sees the text while the
// program runs, not when the file is closed. The files are written once the line is quiet;
// the waits leave room for a loaded machine, since both files stay open all along.
TEST_F(TerminalE2e, TheSaveFileAndThePrinterFileKeepUpWhileTheyAreOpen) {
  AppUnderTest& app = Start();
  OpenSaveFile("capture.txt");
  EnterTerminal();
  app.SendBytes("\x10");  // Ctrl-P: the printer on
  app.WaitIdle();
  RemoteSendsShown("a short line\r\n", "a short line");
  const std::filesystem::path capture = app.WorkDir() / "capture.txt";
  auto inBoth = [&](const std::string& text) {
    return [&, text](const Screen&) {
      return ReadFile(capture) == text && ReadFile(PrinterPath()) == text;
    };
  };
  EXPECT_TRUE(app.WaitUntil(inBoth("a short line\r\n")))
      << "capture: \"" << Printable(ReadFile(capture)) << "\", printer: \""
      << Printable(ReadFile(PrinterPath())) << "\"";
  app.Type("typed");
  app.WaitIdle();
  EXPECT_EQ(remote_.Receive(app, 5), "typed");
  EXPECT_TRUE(app.WaitUntil(inBoth("a short line\r\ntyped")))
      << "capture: \"" << Printable(ReadFile(capture)) << "\"";
  LeaveTerminal();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// QUORVEL_8BIT=1 on a line of 8 data bits: a board's box drawing shows as drawn, and every
// byte of 128..255 is captured whole. Without it, bit 7 is cleared as always.
TEST_F(TerminalE2e, EightBitTextShowsThePcGlyphsAndCapturesEveryByteWhole) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b)
    high += static_cast<char>(b);
  struct Case {
    const char* setting;
    const char* shown;
    std::string captured;
  };
  const Case cases[] = {
      {"1", "\u2554\u2550\u2557 box", "\xC9\xCD\xBB box\r\n" + high + "\r\nend"},
      {"0", "IM; box", "IM; box\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("QUORVEL_8BIT=") + c.setting);
    AppOptions options;
    options.environment = {{"QUORVEL_8BIT", c.setting}};
    AppUnderTest& app = Start(std::move(options));
    OpenSaveFile("capture.txt");
    app.Type("B4");  // 2400 baud, no parity, 8 data bits
    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    EnterTerminal();
    RemoteSendsShown("\xC9\xCD\xBB box\r\n", c.shown);
    if (std::string(c.setting) == "1") {
      RemoteSendsShown(high + "\r\nend", "end");
      // 0x89 (a TAB in 7 bits) is a glyph here, not a jump to the next tab stop.
      EXPECT_EQ(app.Screen().Text(10, 3, 1), "\u00EB") << app.Dump();
    }
    LeaveTerminal();
    app.Type("C");
    ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
    EXPECT_EQ(Printable(ReadFile(app.WorkDir() / "capture.txt")), Printable(c.captured));
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
    app_.reset();
  }
}

TEST(EightBitSetting, AValueThatIsNeitherOneNorZeroStopsTheProgramBeforeTheScreen) {
  AppOptions options;
  options.environment = {{"QUORVEL_8BIT", "yes"}, {"QUORVEL_COM1", "none"}};
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(1)) << app.Dump();
  EXPECT_NE(app.Output().find("QUORVEL_8BIT=yes: use 1 (on) or 0 (off)"), std::string::npos)
      << app.Output();
  EXPECT_FALSE(app.Screen().AltScreenEverUsed());
}

TEST_F(TerminalE2e, LeavingAndEnteringAgainShowsTheSameScreenAndCursor) {
  AppUnderTest& app = Start();
  EnterTerminal();
  RemoteSendsShown("first line\r\n\tindented\r\n\r\n" + std::string(85, '=') + "\r\nlast", "last");
  app.Type("typed");
  app.WaitIdle();
  remote_.Receive(app, 5);
  // The cursor in the middle of a row, not at a line end.
  remote_.Send(app, "\b\b\b");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Cursor().column == 7; })) << app.Dump();
  const std::string before = app.Screen().Dump();

  LeaveTerminal();
  EXPECT_FALSE(app.Screen().Shows("first line")) << app.Dump();
  EnterTerminal();
  EXPECT_EQ(app.Screen().Dump(), before);

  // It goes on from there: the next character lands on the cursor.
  RemoteSendsShown("!", "lastty!ed");
  EXPECT_EQ(app.Screen().Cursor().column, 8) << app.Dump();
}

// ---- the function keys and the recall editor ----

TEST_F(TerminalE2e, FunctionKeyTextIsEditedSentAndKeptInTheHistory) {
  AppOptions options;
  options.files = {{"QUORVEL.KEY", "dial me\r\nsecond key\r\n"}};
  AppUnderTest& app = Start(std::move(options));
  EnterTerminal();
  const Screen& screen = app.Screen();

  // abc as typed, then F1: its text stands in the recall editor after abc.
  app.Type("abc");
  app.WaitIdle();
  EXPECT_EQ(remote_.Receive(app, 3), "abc");
  app.Press(Key::F1);
  app.WaitIdle();
  EXPECT_EQ(Trimmed(screen, 2), "abcdial me") << app.Dump();
  EXPECT_EQ(screen.Cursor().column, 11) << app.Dump();
  // Enter sends it with CR LF; the line sent is also shown on the next row.
  app.Press(Key::Enter);
  app.WaitIdle();
  EXPECT_EQ(Printable(remote_.Receive(app, 9)), Printable("dial me\r\n"));
  EXPECT_EQ(Trimmed(screen, 3), "dial me") << app.Dump();
  EXPECT_EQ(screen.Cursor().column, 1);
  EXPECT_EQ(screen.Cursor().row, 4);

  // The entry that held abc holds the F1 text now, and so does the one after it: Down
  // recalls the newest first, then the older one, then the empty oldest.
  const std::pair<Key, std::string> recalls[] = {
      {Key::Down, "dial me"}, {Key::Down, "dial me"}, {Key::Down, ""}};
  for (const auto& [key, text] : recalls) {
    SCOPED_TRACE("recalled \"" + text + "\"");
    app.Press(key);
    app.WaitIdle();
    EXPECT_EQ(Trimmed(screen, 4), text) << app.Dump();
    EXPECT_EQ(screen.Cursor().column, 1 + static_cast<int>(text.size())) << app.Dump();
  }
  app.Press(Key::Enter);
  app.WaitIdle();
  EXPECT_EQ(Printable(remote_.Receive(app, 2)), Printable("\r\n"));
}

TEST_F(TerminalE2e, FunctionKeyFileThatIsMissingShortLongOrBinary) {
  AppUnderTest& app = Start();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    Key key;
    std::optional<std::string> sent;  // the line sent before CR LF; nullopt: not checked
  };
  std::string twelveLines;
  for (int i = 1; i <= 12; ++i)
    twelveLines += "line " + std::to_string(i) + "\r\n";
  const std::string longLine(100, 'x');
  const Case cases[] = {
      {"no file", std::nullopt, Key::F1, ""},
      {"F10 is the tenth line", twelveLines, Key::F10, "line 10"},
      {"F3 of twelve lines", twelveLines, Key::F3, "line 3"},
      {"a line cut to 64 characters", "short\r\n" + longLine + "\r\n", Key::F2,
       std::string(64, 'x')},
      {"lines ended by LF, the last with no end", "one\ntwo", Key::F2, "two"},
      {"a key beyond the file's last line", "one\r\ntwo\r\n", Key::F5, ""},
      {"an empty file", "", Key::F1, ""},
      // Whatever the bytes give, terminal mode goes on working.
      {"binary bytes", std::string("\x00\x01\xff\x1b[2J\x7f\x80\r\n\x00", 12), Key::F1,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is read at each entry to terminal mode.
    std::filesystem::remove(app.WorkDir() / "QUORVEL.KEY");
    if (c.file) std::ofstream(app.WorkDir() / "QUORVEL.KEY", std::ios::binary) << *c.file;
    EnterTerminal();
    app.SendBytes("\x0c");
    app.WaitIdle();
    app.Press(c.key);
    app.WaitIdle();
    app.Press(Key::Enter);
    app.WaitIdle();
    // No message anywhere: the status line and the editor's rows only.
    EXPECT_EQ(app.Screen().Text(1), StatusLine(false, true, false)) << app.Dump();
    if (c.sent) {
      EXPECT_EQ(Printable(remote_.Receive(app, c.sent->size() + 2)), Printable(*c.sent + "\r\n"));
      EXPECT_EQ(Trimmed(app.Screen(), 2), *c.sent) << app.Dump();
    } else {
      // The bytes sent are the text's; what matters is that the program goes on.
      std::string sent;
      while (sent.size() < 2 || sent.substr(sent.size() - 2) != "\r\n")
        sent += remote_.Receive(app, 1);
    }
    app.Type("k");
    EXPECT_EQ(remote_.Receive(app, 1), "k");
    LeaveTerminal();
  }
}

TEST_F(TerminalE2e, RecallEditorKeys) {
  AppUnderTest& app = Start();
  EnterTerminal();
  const Screen& screen = app.Screen();
  for (const char* line : {"first\r", "second\r"}) {
    app.Type(line);
    app.WaitIdle();
    EXPECT_EQ(Printable(remote_.Receive(app, std::string(line).size())), Printable(line));
  }
  app.SendBytes("\x0c");  // the editor starts on an empty row 2, column 1
  app.WaitIdle();

  struct Step {
    std::vector<Input> keys;
    std::string line;  // the editing line as it stands on row 2
    int column;        // the cursor
  };
  const Step steps[] = {
      // Down starts the editor on the newest line; Down goes to older ones and wraps from the
      // oldest (1) to 10; Up goes the other way.
      {{Key::Down}, "second", 7},
      {{Key::Down}, "first", 6},
      {{Key::Down}, "", 1},
      {{Key::Up}, "first", 6},
      {{Key::Up}, "second", 7},
      {{Key::Up}, "", 1},  // the entry being collected, empty
      {{Key::Down, Key::Down}, "first", 6},
      {{Key::Home}, "first", 1},
      {{Key::Left}, "first", 1},  // not before the start
      {{Key::Right, Key::Right}, "first", 3},
      {{Key::Insert, std::string("X")}, "fiXrst", 4},
      {{Key::Insert, std::string("Y")}, "fiXYst", 5},  // overwrite again
      {{Key::End}, "fiXYst", 7},
      {{Key::Right}, "fiXYst", 7},  // not beyond the end
      {{Key::Left}, "fiXYst", 6},
      {{Key::Delete}, "fiXYs", 6},               // the character under the cursor
      {{Key::Backspace}, "fiXY", 5},             // the one before it
      {{Key::Home, Key::Backspace}, "fiXY", 1},  // nothing before the start
      {{Key::Delete}, "iXY", 1},
      {{Key::End, std::string("!")}, "iXY!", 5},  // overwrite at the end extends the line
      {{Key::Home, Key::Insert, std::string("<")}, "<iXY!", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("to \"" + step.line + "\" with the cursor in column " +
                 std::to_string(step.column));
    for (const Input& key : step.keys)
      Give(key);
    EXPECT_EQ(Trimmed(screen, 2), step.line) << app.Dump();
    EXPECT_EQ(screen.Cursor().column, step.column) << app.Dump();
    EXPECT_EQ(screen.Cursor().row, 2) << app.Dump();
  }
  // Nothing is sent while editing; Enter sends the line with CR LF and keeps it.
  app.Press(Key::Enter);
  app.WaitIdle();
  EXPECT_EQ(Printable(remote_.Receive(app, 7)), Printable("<iXY!\r\n"));

  // Esc empties the line; what is typed then is sent.
  Give(Key::Down);
  EXPECT_EQ(Trimmed(screen, 4), "<iXY!") << app.Dump();
  Give(Key::Escape);
  EXPECT_EQ(Trimmed(screen, 4), "") << app.Dump();
  EXPECT_EQ(screen.Cursor().column, 1) << app.Dump();
  Give(std::string("new"));
  Give(Key::Enter);
  EXPECT_EQ(Printable(remote_.Receive(app, 5)), Printable("new\r\n"));
}

}  // namespace
}  // namespace quorvel::e2e
