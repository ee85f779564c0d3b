// Terminal mode's local commands behind Ctrl-] in the real program: the help screen over the
// terminal screen, the hex view, timestamps on the screen and in the save file, and the
// line's state with DTR toggled, on a pseudo-terminal the program makes (pty:PATH) and on the
// embedded modem with a call to a TCP listener.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.Text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A row of the hex view: the pairs, and from column 51 their characters.
std::string HexRow(std::string pairs, std::string_view text) {
  pairs.resize(50, ' ');
  return pairs + std::string(text);
}

std::vector<ScreenCell> Cells(const Screen& screen) {
  std::vector<ScreenCell> cells;
  for (int row = 1; row <= screen.Rows(); ++row)
    for (int column = 1; column <= screen.Columns(); ++column)
      cells.push_back(screen.Cell(column, row));
  return cells;
}

class LocalCommandsE2e : public ::testing::Test {
 protected:
  AppUnderTest& Start(AppOptions options = {}) {
    linkPath_ = dir_.Path() / "com1";
    options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath_.string());
    options.environment.emplace_back("QUORVEL_COM2", "none");
    app_ = std::make_unique<AppUnderTest>(std::move(options));
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app_->Dump());
    remote_ = RemoteEnd::OpenPty(linkPath_);
    return *app_;
  }
  // B 4 (2400 baud, 8 data bits: bytes above 127 come through whole), a save file, then T.
  void EnterTerminal(bool eightBits, bool capture) {
    AppUnderTest& app = *app_;
    if (eightBits) {
      app.Type("B");
      if (!app.WaitUntil(
              [](const Screen& s) { return s.Text(10, 18, 18) == " Your Choice .... "; }))
        throw HarnessError("no settings\n" + app.Dump());
      app.SendBytes("4");
      if (!app.WaitUntil(MenuShown)) throw HarnessError("no menu after B\n" + app.Dump());
    }
    if (capture) {
      app.Type("O");
      if (!app.WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
        throw HarnessError("no file name asked for\n" + app.Dump());
      app.Type("s.cap");
      app.Press(Key::Enter);
      if (!app.WaitUntil(MenuShown)) throw HarnessError("no menu after O\n" + app.Dump());
    }
    app.Type("T");
    if (!app.WaitUntil(TerminalShown)) throw HarnessError("no terminal mode\n" + app.Dump());
  }
  void Command(char key) {
    app_->SendBytes(std::string("\x1d") + key);
    app_->WaitIdle();
  }
  void RemoteShows(std::string_view bytes, std::string_view marker) {
    remote_.Send(*app_, bytes);
    if (!app_->WaitUntil([&](const Screen& s) { return s.Shows(marker); }))
      throw HarnessError("never shown: \"" + std::string(marker) + "\"\n" + app_->Dump());
  }
  // Ctrl-A, and E at the menu: the save file is closed.
  void EndProgram() {
    app_->SendBytes("\x01");
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no menu\n" + app_->Dump());
    app_->Type("N");
    EXPECT_EQ(app_->WaitExit(), ExitStatus::Code(0)) << app_->Dump();
  }

  TempDir dir_;
  std::filesystem::path linkPath_;
  std::unique_ptr<AppUnderTest> app_;
  RemoteEnd remote_;
};

// The help covers the whole screen; any key closes it and sends nothing, and the terminal
// screen is back cell for cell, with what came meanwhile shown after it and captured.
TEST_F(LocalCommandsE2e, TheHelpComesOverTheScreenAndGoesWithItRestored) {
  AppUnderTest& app = Start();
  EnterTerminal(false, true);
  RemoteShows("hello\r\nworld", "world");
  const std::vector<ScreenCell> before = Cells(app.Screen());
  const CursorPosition cursor = app.Screen().Cursor();

  struct Case {
    const char* name;
    std::string opens;
    std::string closes;
  };
  const Case cases[] = {
      {"? and a letter", "\x1d?", "q"},
      {"H and Esc", "\x1dh", "\x1b"},
      {"? and Ctrl-A, which does not leave", "\x1d?", "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.SendBytes(c.opens);
    ASSERT_TRUE(app.WaitUntil([](const Screen& s) {
      return s.Shows("Terminal mode's local keys") && s.Shows("Any key returns");
    })) << app.Dump();
    EXPECT_TRUE(app.Screen().Shows("hex view of received bytes on or off")) << app.Dump();
    EXPECT_TRUE(app.Screen().Shows("Ctrl-A")) << app.Dump();
    app.SendBytes(c.closes);
    ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return !s.Shows("Any key returns"); }))
        << app.Dump();
    app.WaitIdle();
    EXPECT_EQ(Cells(app.Screen()), before) << app.Dump();
    EXPECT_EQ(app.Screen().Cursor().column, cursor.column);
    EXPECT_EQ(app.Screen().Cursor().row, cursor.row);
  }
  EXPECT_EQ(Printable(remote_.Pending()), "") << "the help's keys go nowhere";

  // What arrives while the help is up waits for it, and then lands where it belongs.
  app.SendBytes("\x1d?");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key returns"); }))
      << app.Dump();
  remote_.Send(app, "!\r\nthere");
  app.WaitIdle();
  EXPECT_TRUE(app.Screen().Shows("Any key returns")) << "the help stays until a key";
  app.Type("q");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("there"); })) << app.Dump();
  EXPECT_EQ(Trimmed(app.Screen(), 2), "hello");
  EXPECT_EQ(Trimmed(app.Screen(), 3), "world!");
  EXPECT_EQ(Trimmed(app.Screen(), 4), "there");
  EXPECT_EQ(app.Screen().Text(1), [&] {
    std::string row;
    for (int column = 1; column <= 80; ++column)
      row += static_cast<char>(before[static_cast<std::size_t>(column - 1)].glyph);
    return row;
  }()) << "the status line as it was";
  EndProgram();
  EXPECT_EQ(Printable(ReadFile(app.WorkDir() / "s.cap")), Printable("hello\r\nworld!\r\nthere"));
}

TEST_F(LocalCommandsE2e, CtrlBracketAndAKeyOfNoCommandSendBoth) {
  AppUnderTest& app = Start();
  EnterTerminal(false, false);
  struct Case {
    const char* typed;
    std::string onLine;
  };
  const Case cases[] = {
      {"\x1d\x1d", "\x1d"},
      {"\x1dz", "\x1dz"},
      {"\x1d\r", "\x1d\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.typed));
    app.SendBytes(c.typed);
    app.WaitIdle();
    EXPECT_EQ(Printable(remote_.Receive(app, c.onLine.size())), Printable(c.onLine));
  }
  // Ctrl-] and nothing more: after a few seconds it goes by itself.
  app.SendBytes("\x1d");
  EXPECT_EQ(Printable(remote_.Receive(app, 1, milliseconds(10'000))), Printable("\x1d"));
}

TEST_F(LocalCommandsE2e, HexViewShowsTheBytesAsTheyCame) {
  AppUnderTest& app = Start();
  EnterTerminal(true, true);
  RemoteShows("text first\r\n", "text first");
  Command('X');
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // written one after the other, at once
    std::vector<std::string> rows;   // the rows of pairs and characters, marks as '>'
  };
  const Case cases[] = {
      {"control characters",
       {std::string("\x00\x01\x07\x08\x09\x0a\x0d\x1b\x1f", 9)},
       {HexRow(">00 01 07 08 09 0A 0D 1B 1F", ".........")}},
      {"DEL and bytes with bit 7 set",
       {"\x7f\x80\x9b\xc1\xfe\xff"},
       {HexRow(">7F 80 9B C1 FE FF", "......")}},
      {"a burst split across reads",
       {"0123456789", "abcdefghij"},
       {HexRow(">30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66", "0123456789abcdef"),
        HexRow(" 67 68 69 6A", "ghij")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& bytes : c.reads)
      remote_.Send(app, bytes);
    ASSERT_TRUE(app.WaitUntil([&](const Screen& s) { return s.Shows(c.rows.back()); }))
        << app.Dump();
    const int cursorRow = app.Screen().Cursor().row;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string shown =
          Trimmed(app.Screen(), cursorRow - static_cast<int>(c.rows.size() - 1 - i));
      // Only the first byte's mark is certain: a loaded machine may see a pause between reads.
      if (shown.size() > 1)
        for (std::size_t at = 3; at < 48 && at < shown.size(); at += 3)
          if (shown[at] == '>') shown[at] = ' ';
      EXPECT_EQ(shown, c.rows[i]) << app.Dump();
    }
    Command('X');  // off and on: the next case starts a row and a burst of its own
    Command('X');
  }
  // A pause of more than a tenth of a second begins a burst, marked in the row.
  RemoteShows("AB", "41 42");
  std::this_thread::sleep_for(milliseconds(300));
  RemoteShows("CD", "43 44");
  EXPECT_TRUE(app.Screen().Shows(">41 42>43 44")) << app.Dump();
  Command('X');
  RemoteShows("text again", "text again");
  EndProgram();
  // The save file has the text as ever, the 7-bit values, NUL and DEL dropped: no hex.
  const std::string saved = ReadFile(app.WorkDir() / "s.cap");
  EXPECT_EQ(Printable(saved),
            Printable(std::string("text first\r\n\x01\x07\x08\x09\x0a\x0d\x1b\x1f") +
                      "\x1b\x41\x7e" + "0123456789abcdefghij" + "ABCD" + "text again"));
}

TEST_F(LocalCommandsE2e, TimestampsOnTheScreenAndInTheSaveFileUnderTheSetting) {
  for (bool setting : {false, true}) {
    SCOPED_TRACE(setting);
    AppOptions options;
    options.environment = {{"QUORVEL_CAPTURE_TIMESTAMPS", setting ? "1" : "0"}};
    AppUnderTest& app = Start(std::move(options));
    EnterTerminal(false, true);
    RemoteShows("before\r\n", "before");
    Command('T');
    RemoteShows("first\r\nsecond\r\n", "second");
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d\d\d (first|second))");
    EXPECT_EQ(Trimmed(app.Screen(), 2), "before");
    const std::string first = Trimmed(app.Screen(), 3);
    const std::string second = Trimmed(app.Screen(), 4);
    EXPECT_TRUE(std::regex_match(first, stamped)) << first;
    EXPECT_TRUE(std::regex_match(second, stamped)) << second;
    Command('T');
    RemoteShows("after\r\n", "after");
    EXPECT_EQ(Trimmed(app.Screen(), 5), "after");
    EndProgram();
    const std::string saved = ReadFile(app.WorkDir() / "s.cap");
    if (setting) {
      // Every received line of the file is stamped, T or not; those on the screen alike.
      const std::regex file(R"(\d\d:\d\d:\d\d\.\d\d\d before\r\n(.*)\r\n(.*)\r\n)"
                            R"(\d\d:\d\d:\d\d\.\d\d\d after\r\n)");
      std::smatch lines;
      ASSERT_TRUE(std::regex_match(saved, lines, file)) << Printable(saved);
      EXPECT_EQ(lines[1].str(), first);
      EXPECT_EQ(lines[2].str(), second);
    } else {
      EXPECT_EQ(Printable(saved), Printable("before\r\nfirst\r\nsecond\r\nafter\r\n"));
    }
    app_.reset();
  }
}

// A pseudo-terminal carries none of the lines: it says so once, and the status line shows
// them as not there rather than as levels.
TEST_F(LocalCommandsE2e, ALinkWithoutTheLinesSaysSoOnceAndDoesNotPretend) {
  AppUnderTest& app = Start();
  EnterTerminal(false, false);
  Command('L');
  EXPECT_EQ(
      Trimmed(app.Screen(), 1),
      ("COM1 has no DCD DSR CTS RI DTR RTS break line: pty:" + linkPath_.string()).substr(0, 79))
      << app.Dump();
  app.Type("k");  // the next key gives the status line back
  app.WaitIdle();
  EXPECT_EQ(Trimmed(app.Screen(), 1),
            " DCD --   DSR --   CTS --   RI --   DTR --   RTS --   Prn OFF Echo ON  Cap OFF")
      << app.Dump();
  Command('L');
  EXPECT_TRUE(app.Screen().Shows("To Exit Terminal Mode hit Ctrl A")) << app.Dump();
  Command('D');
  EXPECT_EQ(Trimmed(app.Screen(), 1), "DTR is off (this link has no such line)") << app.Dump();
  EXPECT_EQ(remote_.Receive(app, 1), "k");
}

// The embedded modem hangs up when DTR drops: the far end of the call sees D at once, and the
// line's state shows the call's DCD go with it.
TEST_F(LocalCommandsE2e, DtrDroppedOnTheModemEndsTheCall) {
  TcpListener listener;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "modem"}, {"QUORVEL_COM2", "none"}};
  app_ = std::make_unique<AppUnderTest>(std::move(options));
  AppUnderTest& app = *app_;
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("ATDT tcp:127.0.0.1:" + std::to_string(listener.Port()) + "\r");
  RemoteEnd call = listener.Accept(app);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("CONNECT"); })) << app.Dump();
  Command('L');
  EXPECT_EQ(Trimmed(app.Screen(), 1), "COM1 has no DSR CTS RTS line: modem") << app.Dump();
  app.Type("k");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Text(1).find(" DCD on ") == 0; }))
      << app.Dump();
  EXPECT_EQ(Trimmed(app.Screen(), 1),
            " DCD on   DSR --   CTS --   RI off  DTR on   RTS --   Prn OFF Echo ON  Cap OFF");
  Command('D');
  EXPECT_TRUE(call.WaitClosed(app)) << app.Dump();
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Text(1).find(" DCD off ") == 0; }))
      << app.Dump();
  EXPECT_EQ(Trimmed(app.Screen(), 1),
            " DCD off  DSR --   CTS --   RI off  DTR off  RTS --   Prn OFF Echo ON  Cap OFF");
  Command('D');
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) {
    return s.Text(1).find("DTR on") != std::string::npos;
  })) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
