#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/capture.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal/poll.h"
#include "terminal/receive.h"
#include "terminal/terminal_mode.h"
#include "ui/key_decoder.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    CommSettings(p, '2');
    // Drops anything sent while the line was set up, so that Sent() starts with the test's own
    // bytes.
    t.com1().TakeSent();
  }
  // Output still waiting is moved to the port first. Taking the bytes also removes them, so each
  // call reports only what was sent since the last one.
  std::string Sent() {
    t.machine().ServiceIo();
    return t.com1().TakeSent();
  }
  // Terminal mode until the keys and bytes are used up; it is still running then.
  void RunTerminal() {
    t.RunUntilStalled([&] { TerminalMode(p); });
  }
  // Terminal mode ended by a Ctrl-A typed after the given keys.
  void RunTerminalAndLeave(std::string_view keys) {
    t.Type(keys);
    // TerminalMode is called directly here, without the stall check, so this key is what makes it
    // return.
    t.Type("\x01");
    TerminalMode(p);
  }
  // Entries are numbered from 1 to 10, as HistoryIndex counts them.
  HistoryText& History(int i) { return p.terminal.LineHistory[static_cast<std::size_t>(i)]; }

  // The directory comes first so that it is there before the machine starts and is still there
  // when the machine is destroyed; p and crt refer into t and must follow it.
  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  pc::Crt& crt = t.pc().crt;
};

TEST_F(TerminalTest, TheStatusLineShowsTheTogglesInTheAlternatePair) {
  dir.Write("s.cap", "");
  // The save file is opened by hand and capture left off, so that Ctrl-Y has something to switch
  // on. Echo starts on, which is why Ctrl-E shows it OFF while the other two go ON.
  ASSERT_EQ(t.pc().dos.Create("S.CAP", p.files.SaveFile), 0);
  p.flags.SaveFileOpen = true;
  t.Type("\x05\x10\x19");  // Ctrl-E, Ctrl-P, Ctrl-Y
  RunTerminal();
  EXPECT_EQ(t.Row(1).substr(0, 74),
            "    To Exit Terminal Mode hit Ctrl A      Printer ON  Echo OFF  Capture ON");
  EXPECT_EQ(t.Attr(5, 1), 0x24);
  EXPECT_EQ(Sent(), "") << "local keys are not sent";
  EXPECT_EQ(crt.WindowTop(), 2);
}

TEST_F(TerminalTest, CtrlYWithoutASaveFileOnlyRedraws) {
  t.Type("\x19");
  RunTerminal();
  EXPECT_FALSE(p.flags.CaptureOn);
  EXPECT_NE(t.Row(1).find("Capture OFF"), std::string::npos);
}

TEST_F(TerminalTest, TypedKeysReachTheRemoteAndAreEchoed) {
  std::string all;
  for (int c = 32; c < 127; ++c)
    all += static_cast<char>(c);
  t.Type(all);
  RunTerminal();
  EXPECT_EQ(Sent(), all);
  // There are 95 printable characters; the first 80 fill the top row of the window and the other
  // 15 wrap to the next.
  EXPECT_EQ(t.Row(2).substr(0, 80), all.substr(0, 80));
}

TEST_F(TerminalTest, CtrlALeavesWithoutSendingAndCtrlOSendsItInstead) {
  RunTerminalAndLeave("");
  EXPECT_EQ(Sent(), "");
  // Ctrl-O makes the next key plain data, so this run does not end at the Ctrl-A and has to be
  // stopped by the stall.
  t.Type("\x0f\x01");  // Ctrl-O Ctrl-A
  RunTerminal();
  EXPECT_EQ(Sent(), "\x01");
}

// QUORVEL_CTRL_C=line: Ctrl-C is a key like any other, echoed and sent; Ctrl-A still leaves.
TEST_F(TerminalTest, CtrlCGoesToTheLineUnderItsSetting) {
  p.settings.ctrlCToLine = true;
  RunTerminalAndLeave("a\x03");
  EXPECT_EQ(Sent(), "a\x03");
}

// On a UTF-8 line a typed character above 127 goes out as UTF-8 and is echoed as its glyph;
// in emulation, and on other lines, the byte goes as it is.
TEST_F(TerminalTest, TypedCharactersGoOutAsUtf8OnAUtf8Line) {
  p.terminal.Utf8Text = true;
  t.Type("\x82\x9C!");
  RunTerminal();
  EXPECT_EQ(Sent(), "\xC3\xA9\xC2\xA3!");
  EXPECT_EQ(t.Row(2).substr(0, 3), "\x82\x9C!");
  p.terminal.Utf8Text = false;
  t.Type("\x82");
  RunTerminal();
  EXPECT_EQ(Sent(), "\x82");
}

TEST_F(TerminalTest, ReceivedTextAndTabStops) {
  // Stops are at columns 1, 9, 17 and so on. After ab the cursor is in column 3 and moves to 9;
  // after eight digits it is already in 9 and moves to 17, where the e is written, leaving it in
  // 18.
  t.Receive("ab\tc\r\n1234\td\r\n12345678\te");
  RunTerminal();
  EXPECT_EQ(t.Row(2).substr(0, 10), "ab      c ");
  EXPECT_EQ(t.Row(3).substr(0, 10), "1234    d ");
  EXPECT_EQ(t.Row(4).substr(0, 18), "12345678        e ") << "a TAB in a stop column moves on";
  EXPECT_EQ(crt.WhereX(), 18);
}

// A TAB moves to the next stop from any column, wraps past 73 as text does, and is never
// shown as a character of its own.
TEST_F(TerminalTest, TabsFromEveryKindOfColumn) {
  struct Case {
    const char* name;
    int column, row;  // where the TAB comes, in the terminal window
    bool autoWrap;
    int toColumn, toRow;
    int textRow;  // where the text before the TAB is on the screen afterwards
  };
  // The last stop is column 73. From 72 the TAB still reaches it; from 73 onwards no stop is left,
  // so it goes to column 1 of the next row, or with wrap off to column 80. Text in window row 3 is
  // on screen row 4; in window row 24 it would be on 25, but the scroll lifts it to 24.
  const Case cases[] = {
      {"column 1", 1, 3, true, 9, 3, 4},
      {"column 5", 5, 3, true, 9, 3, 4},
      {"column 9", 9, 3, true, 17, 3, 4},
      {"column 72", 72, 3, true, 73, 3, 4},
      {"column 73", 73, 3, true, 1, 4, 4},
      {"column 80", 80, 3, true, 1, 4, 4},
      {"column 80 of the last row scrolls", 80, 24, true, 1, 24, 24},
      {"without wrap the last column holds", 75, 3, false, 80, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, as the screen and cursor of the one before would upset the row
    // checks.
    TestMachine u;
    Program& q = u.program();
    CommSettings(q, '2');
    q.emulation.AutoWrap = c.autoWrap;
    std::string text;
    // One line end fewer than the row number, because the cursor starts in row 1; likewise one x
    // fewer than the column.
    for (int row = 1; row < c.row; ++row)
      text += "\r\n";
    const std::string before(static_cast<std::size_t>(c.column - 1), 'x');
    u.Receive(text + before + "\t");
    u.RunUntilStalled([&] { TerminalMode(q); });
    EXPECT_EQ(u.pc().crt.WhereX(), c.toColumn);
    EXPECT_EQ(u.pc().crt.WhereY(), c.toRow);
    // Every row of the window is compared in full, so a TAB drawn as a character fails the test
    // wherever it lands.
    for (int row = 2; row <= 25; ++row) {
      const std::string expected = row == c.textRow ? before : "";
      EXPECT_EQ(u.Row(row), expected + std::string(80 - expected.size(), ' ')) << "row " << row;
    }
  }
}

TEST_F(TerminalTest, OutsideTerminalModeATabIsShownAsItIs) {
  p.flags.ViewFlag = true;
  t.Receive("\t");
  char ch = 0;
  std::uint16_t got = 0;
  ReceiveAndShow(p, ch, got);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(crt.CharAt(1, 1), 0x09);
}

TEST_F(TerminalTest, TheScreenAndCursorComeBackOnTheNextEntry) {
  t.Receive("hello\r\nworld");
  // Keys that do nothing give the received bytes their passes before Ctrl-A leaves.
  RunTerminalAndLeave(std::string(20, '\x1c'));
  EXPECT_EQ(t.Row(2), std::string(80, ' ')) << "the screen is cleared on leaving";
  EXPECT_EQ(t.machine().CgaMode(), 9);
  // This byte arrives after terminal mode was left. It can only land right behind world if the
  // cursor was restored along with the text.
  t.Receive("!");
  RunTerminal();
  EXPECT_EQ(t.Row(2).substr(0, 5), "hello");
  EXPECT_EQ(t.Row(3).substr(0, 6), "world!");
}

TEST_F(TerminalTest, ViewFlagAndDisplayAreForcedOnInsideOnly) {
  p.flags.ViewFlag = false;
  p.flags.DisplayOn = false;
  t.Receive("x");
  t.Type("\x01");
  // The byte is shown before the Ctrl-A is taken: both steps run in every pass.
  TerminalMode(p);
  EXPECT_FALSE(p.flags.ViewFlag);
  EXPECT_FALSE(p.flags.DisplayOn);
}

TEST_F(TerminalTest, EchoAndPrinterOfTypedKeys) {
  p.flags.EchoOn = false;
  p.flags.PrinterOn = true;
  t.Type("ab");
  t.Receive("r");
  RunTerminal();
  EXPECT_EQ(Sent(), "ab");
  EXPECT_EQ(t.Row(2).substr(0, 2), "r ") << "typed keys are not echoed";
  // The printed text may still be waiting in the emulated printer; without the flush the file
  // could be read too early.
  t.machine().printer.Flush();
  EXPECT_EQ(dir.Read("QUORVEL.PRN"), "r") << "only received characters are printed";
}

TEST_F(TerminalTest, APrinterThatCannotBeOpenedSaysSoAndStaysOff) {
  testing::TestMachineOptions options;
  options.printer = "/nonexistent/dir/printer";
  TestMachine u(options);
  Program& q = u.program();
  CommSettings(q, '2');
  u.Type("\x10");
  u.RunUntilStalled([&] { TerminalMode(q); });
  EXPECT_FALSE(q.flags.PrinterOn);
  EXPECT_NE(u.Row(1).find("Printer OFF"), std::string::npos);
  bool shown = false;
  // The message may be on any row of the window, but it has to begin in column 1, hence the
  // comparison with 0.
  for (int row = 2; row <= 25; ++row)
    shown = shown || u.Row(row).find("Printer not ready: /nonexistent/dir/printer") == 0;
  EXPECT_TRUE(shown);
}

TEST_F(TerminalTest, APrinterThatFailsLaterIsShownOffAtOnce) {
  testing::TestMachineOptions options;
  options.printer = "/dev/full";  // opens, but takes nothing
  TestMachine u(options);
  Program& q = u.program();
  CommSettings(q, '2');
  u.Type("\x10");
  u.RunUntilStalled([&] { TerminalMode(q); });
  // The printer must show as ON here, which proves that opening it worked and that the later OFF
  // comes from the failed write.
  ASSERT_NE(u.Row(1).find("Printer ON"), std::string::npos);
  u.Receive("a");
  u.RunUntilStalled([&] { TerminalMode(q); });
  u.machine().printer.Flush();  // the write of the a has failed by now
  // The b is the next character due for the printer. By then the failure is known, so its pass
  // turns the printer off and redraws the status line.
  u.Receive("b");
  u.RunUntilStalled([&] { TerminalMode(q); });
  EXPECT_FALSE(q.flags.PrinterOn);
  EXPECT_NE(u.Row(1).find("Printer OFF"), std::string::npos) << u.Row(1);
}

// Bytes keep coming in terminal mode: the failure is said on the message line with no key
// wait, the text goes on, and the status line comes back at the next key.
TEST_F(TerminalTest, CaptureThatCannotBeWrittenSaysSoOnTheMessageLineAndTurnsOff) {
  OpenSaveFile(p, "/dev/full");
  ASSERT_TRUE(p.flags.CaptureOn);
  t.Receive(std::string(5000, 'x') + "\r\nthe end");
  const int bells = t.screen().Bells();
  RunTerminal();
  EXPECT_FALSE(p.flags.CaptureOn);
  EXPECT_FALSE(p.flags.SaveFileOpen);
  EXPECT_FALSE(p.files.SaveFile.IsOpen());
  EXPECT_EQ(t.Row(1), "Capture OFF (No space left on device): /dev/full" + std::string(32, ' '));
  EXPECT_EQ(t.screen().Bells(), bells + 1);
  EXPECT_EQ(t.Row(crt.WhereY() + 1).substr(0, 7), "the end") << "receiving went on";
  t.Type("k");
  RunTerminal();
  EXPECT_EQ(Sent(), "k");
  EXPECT_NE(t.Row(1).find("Capture OFF"), std::string::npos) << t.Row(1);
  EXPECT_NE(t.Row(1).find("To Exit Terminal Mode"), std::string::npos) << t.Row(1);
}

TEST_F(TerminalTest, AfterTheCaptureFailureTheTerminalGoesOnWhereItWas) {
  OpenSaveFile(p, "/dev/full");
  StatusLine(p);  // as terminal mode shows it
  ASSERT_NE(t.Row(1).find("Capture ON"), std::string::npos);
  // Row 5 of the window is row 6 of the screen, the row checked at the end.
  crt.GotoXY(1, 5);
  p.flags.ViewFlag = true;
  t.Receive(std::string(5000, 'x'));
  // Has to be queued before the loop: the message waits for a key inside ReceiveAndShow, and
  // nothing could supply one by then.
  t.Type("k");  // read by the message
  // Ends only when all 5000 characters have been shown, so the failure may not swallow received
  // text. When nothing was there to show, servicing the I/O brings in more bytes.
  for (int shown = 0; shown < 5000;) {
    char ch = 0;
    std::uint16_t got = 0;
    ReceiveAndShow(p, ch, got);
    if (got)
      ++shown;
    else
      t.machine().ServiceIo();
  }
  EXPECT_FALSE(crt.KeyPressed()) << "the key went to the message";
  EXPECT_EQ(t.Row(1).find("Capture OFF ("), std::string::npos) << "the message is gone";
  EXPECT_EQ(crt.WindowTop(), 2);
  EXPECT_EQ(t.Row(6), std::string(80, 'x')) << "the text goes on where it was";
  // Nothing is captured any more, and C has nothing left to close.
  CloseSaveFile(p);
  EXPECT_FALSE(p.flags.SaveFileOpen);
}

TEST_F(TerminalTest, ASaveFileWhoseCloseFailsSaysSo) {
  OpenSaveFile(p, "/dev/full");
  // The write succeeds because the text only goes into the buffer; the error first appears when
  // the close tries to write it out.
  ASSERT_TRUE(p.files.SaveFile.Write("buffered, not yet written"));
  t.Type("k");
  CloseSaveFile(p);
  EXPECT_FALSE(crt.KeyPressed()) << "the failure waited for the key";
  EXPECT_FALSE(p.flags.SaveFileOpen);
  EXPECT_FALSE(p.flags.CaptureOn);
}

TEST_F(TerminalTest, HistoryKeepsTenLines) {
  // Ten lines fill entries 1 to 10 and the eleventh goes back to entry 1. The unfinished ac then
  // replaces line2 in entry 2, and as no Enter follows, the index stays at 2.
  for (int line = 1; line <= 11; ++line)
    t.Type("line" + std::to_string(line) + "\r");
  t.Type("ab\bc");
  RunTerminal();
  EXPECT_EQ(History(1).View(), "line11");
  EXPECT_EQ(History(2).View(), "ac") << "Backspace removes the last character";
  EXPECT_EQ(History(3).View(), "line3");
  EXPECT_EQ(p.terminal.HistoryIndex, 2);
}

TEST_F(TerminalTest, FunctionKeyTextGoesThroughTheRecallEditor) {
  dir.Write("quorvel.key", "F1 text\r\nsecond\n");
  t.Type("abc");
  t.TypeExtended(pc::scan::kF1);
  t.Type("\r");
  RunTerminal();
  // The abc went out as it was typed. The F1 text takes its place in entry 1, the editor picks it
  // up there, and the Enter sends it and files it again as entry 2, which leaves the index at 3.
  EXPECT_EQ(Sent(), "abcF1 text\r\n");
  EXPECT_EQ(History(1).View(), "F1 text");
  EXPECT_EQ(History(2).View(), "F1 text");
  EXPECT_EQ(p.terminal.HistoryIndex, 3);
  EXPECT_EQ(p.terminal.FunctionKeyTexts[2].View(), "second");
  EXPECT_EQ(p.terminal.FunctionKeyTexts[3].View(), "");
}

TEST_F(TerminalTest, FunctionKeyFilesOfAnyShape) {
  struct Case {
    const char* name;
    std::string content;
    std::string f1, f10;
  };
  // A CR LF pair must count as one line end. Counted as two in the mixed file, it would add empty
  // lines and push ten past the tenth text.
  const Case cases[] = {
      {"missing", "", "", ""},
      {"overlong lines are cut", std::string(100, 'x') + "\n", std::string(64, 'x'), ""},
      {"binary", std::string("\x00\xff\x01\r\n", 5), std::string("\x00\xff\x01", 3), ""},
      {"lines past the tenth ignored", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n", "1", "10"},
      {"a Ctrl-Z ends the file", "one\x1a\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nten\r\n",
       "one", ""},
      {"a CR alone ends a line", "1\r2\r3\r4\r5\r6\r7\r8\r9\rten", "1", "ten"},
      {"CR, LF and CR LF mixed", "1\r\n2\n3\r4\r\n5\n6\r7\r\n8\n9\r\nten\r", "1", "ten"},
      {"an empty line is an empty text", "1\n\n3\n4\n5\n6\n7\n8\n9\nten\n", "1", "ten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty content stands for no file at all, so one left by an earlier case has to go.
    if (c.content.empty())
      std::filesystem::remove(dir.Path() / "QUORVEL.KEY");
    else
      dir.Write("QUORVEL.KEY", c.content);
    // Each load must also clear the old texts: the Ctrl-Z case expects an empty F10 although the
    // case before it set 10.
    LoadFunctionKeys(p);
    EXPECT_EQ(p.terminal.FunctionKeyTexts[1].View(), c.f1);
    EXPECT_EQ(p.terminal.FunctionKeyTexts[10].View(), c.f10);
  }
}

TEST_F(TerminalTest, TheRecallEditorsKeys) {
  History(10) = "older";
  History(1) = "";
  History(2) = "";
  // The editor recalls the entry before the index, and before 1 comes 10. The line that is sent is
  // stored in the entry at the index, here 1.
  p.terminal.HistoryIndex = 1;  // the editor starts on entry 10
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    std::string sent;
  };
  auto ext = [](std::uint8_t scan) { return pc::ExtendedKey(scan); };
  // The cursor starts behind the last letter, in overwrite mode. Left puts it on the r of older
  // and Backspace then removes the e, which gives oldr. Two Backspaces from the end leave old, and
  // the a makes it olda.
  const Case cases[] = {
      {"recalled as it is", {}, "older"},
      {"overwrite at the end appends", {'!'}, "older!"},
      {"home then overwrite", {ext(pc::scan::kHome), 'O'}, "Older"},
      {"insert mode", {ext(pc::scan::kHome), ext(pc::scan::kInsert), '>'}, ">older"},
      {"left and backspace", {ext(pc::scan::kLeft), '\b'}, "oldr"},
      {"delete under the cursor", {ext(pc::scan::kHome), ext(pc::scan::kDelete)}, "lder"},
      {"escape clears", {'\x1b', 'n', 'e', 'w'}, "new"},
      {"typed-ahead keys after backspace are kept", {'\b', '\b', 'a'}, "olda"},
      {"right stops at the end", {ext(pc::scan::kRight), 'x'}, "olderx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History(10) = "older";
    p.terminal.HistoryIndex = 1;
    // Entry 1 still holds the line sent by the previous case, and the index has moved on, so both
    // are put back.
    History(1).Clear();
    crt.GotoXY(1, 10);
    crt.ClrEol();
    t.TypeExtended(pc::scan::kDown);
    for (std::uint16_t key : c.keys)
      t.machine().keyboard.Push(key);
    t.Type("\r");
    RunTerminal();
    EXPECT_EQ(Sent(), c.sent + "\r\n");
    EXPECT_EQ(History(1).View(), c.sent);
  }
}

// A recalled line that runs past column 80 is edited by its positions, on either row, and
// what is sent is what the screen shows.
TEST_F(TerminalTest, TheRecallEditorOnAWrappedLine) {
  auto ext = [](std::uint8_t scan) { return pc::ExtendedKey(scan); };
  const std::uint16_t left = ext(pc::scan::kLeft), right = ext(pc::scan::kRight),
                      home = ext(pc::scan::kHome), del = ext(pc::scan::kDelete),
                      ins = ext(pc::scan::kInsert);
  struct Case {
    const char* name;
    int row;  // where the editor starts, at column 70 of the terminal window
    std::vector<std::uint16_t> keys;
    std::string sent;
  };
  // From column 70 the first 11 characters, 0 to a, reach column 80, and b to j are on the next
  // row. With two Lefts the cursor is on i, so Backspace removes the h from the second row.
  const Case cases[] = {
      {"recalled as it is", 9, {}, "0123456789abcdefghij"},
      {"backspace on the second row", 9, {left, left, '\b'}, "0123456789abcdefgij"},
      {"insert on the second row", 9, {left, left, left, ins, '+'}, "0123456789abcdefg+hij"},
      {"delete on the first row", 9, {home, right, right, del}, "013456789abcdefghij"},
      {"home then a key", 9, {home, 'X'}, "X123456789abcdefghij"},
      {"home then a key at the bottom", 24, {home, 'X'}, "X123456789abcdefghij"},
      {"backspace at the bottom", 24, {left, '\b', '\b'}, "0123456789abcdefgj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine u;
    Program& q = u.program();
    CommSettings(q, '2');
    // The index is not set here: a new machine starts it at 1, so the editor recalls entry 10.
    q.terminal.LineHistory[10] = "0123456789abcdefghij";
    pc::Crt& screen = u.pc().crt;
    StatusLine(q);  // the terminal window, rows 2 to 25
    screen.GotoXY(70, c.row);
    for (std::uint16_t key : c.keys)
      u.machine().keyboard.Push(key);
    u.Type("\r");
    RecallEditor(q);
    u.machine().ServiceIo();
    EXPECT_EQ(u.com1().TakeSent(), c.sent + "\r\n");
    // The line as edited, on the screen: its first row ends in column 80, the rest follows.
    // At the bottom the window scrolled for the second row, and for the line end after it.
    const int firstRow = c.row == 24 ? 23 : c.row + 1;
    EXPECT_EQ(u.Row(firstRow).substr(69), c.sent.substr(0, 11));
    EXPECT_EQ(u.Row(firstRow + 1), c.sent.substr(11) + std::string(80 - (c.sent.size() - 11), ' '));
  }
}

TEST_F(TerminalTest, TheRecallEditorRefusesAFullLineWithTheBell) {
  // A history line holds at most 64 characters, so this one has no room for another.
  const std::string full(64, 'f');
  History(10) = full;
  p.terminal.HistoryIndex = 1;
  t.TypeExtended(pc::scan::kDown);
  t.Type("z");  // overwrite at the end
  t.TypeExtended(pc::scan::kInsert);
  t.TypeExtended(pc::scan::kHome);
  t.Type("z\r");  // insert at the start
  const int bells = t.screen().Bells();
  RunTerminal();
  EXPECT_EQ(Sent(), full + "\r\n");
  // One bell for the z at the end and one for the z inserted at the start; neither may change the
  // line.
  EXPECT_EQ(t.screen().Bells(), bells + 2);
  EXPECT_EQ(t.Row(2).find('z'), std::string::npos) << "nothing shown that is not sent";
}

TEST_F(TerminalTest, UpArrowOutsideTheEditorSendsTheLetterH) {
  t.TypeExtended(pc::scan::kUp);
  RunTerminal();
  // The scan code of the up arrow is 0x48, which is also the character code of H.
  EXPECT_EQ(Sent(), "H");
}

// A NUL typed on the user's terminal (Ctrl-@, Ctrl-Space) is key 0 with scan code 0: the
// line gets a NUL, with an emulation too, and a poll's two reads of it do nothing. The PC's
// own Ctrl-@ (scan code 3) would send the scan code's character, ETX, and its second half
// in a poll would be Ctrl-C and end the program.
TEST_F(TerminalTest, ANulTypedOnTheTerminalGoesToTheLineAsNul) {
  ui::KeyDecoder decoder;
  std::vector<std::uint16_t> keys;
  const std::uint8_t nul = 0;
  decoder.Feed(&nul, 1, keys);
  ASSERT_EQ(keys.size(), 1u);
  for (const bool emulation : {false, true}) {
    SCOPED_TRACE(emulation ? "emulation" : "plain");
    p.flags.EmulationActive = emulation;
    t.machine().keyboard.Push(keys[0]);
    t.Type("z");
    RunTerminal();
    EXPECT_EQ(Sent(), std::string("\0z", 2));
  }
  p.flags.EmulationActive = false;
  t.machine().keyboard.Push(keys[0]);
  EXPECT_FALSE(Poll(p));
  EXPECT_FALSE(Poll(p));
  EXPECT_FALSE(crt.KeyPressed());
}

TEST_F(TerminalTest, BreakAndClear) {
  crt.Write("junk");
  // Ctrl-K sends the break and Ctrl-L clears the window. The break is a line condition, so it is
  // counted apart and adds no byte to what was sent.
  t.Type("\x0b\x0c");
  RunTerminal();
  EXPECT_EQ(t.com1().BreakCount(), 1);
  EXPECT_EQ(t.Row(2), std::string(80, ' '));
  EXPECT_EQ(Sent(), "");
}

TEST_F(TerminalTest, EmulationControlKeyTextReplacesCtrlA) {
  p.flags.EmulationActive = true;
  // The table is indexed by control code, so entry 1 belongs to Ctrl-A. Its text is two ordinary
  // characters, ^ and A; the z after them shows that the mode is still running.
  p.emulation.ControlKeyTable[1] = {1, "^A"};
  t.Type("\x01z");
  RunTerminal();
  EXPECT_EQ(Sent(), "^Az") << "the Ctrl-A sent its text and terminal mode went on";
  EXPECT_EQ(t.Row(1).find("To Exit"), std::string::npos) << "no status line in emulation";
}

// What a remote did to the screen's state stays with its screen: leaving terminal mode gives
// the program's own colours back (no blink left on), the whole screen to scroll, the cursor.
TEST_F(TerminalTest, LeavingGivesTheProgramItsColoursRegionAndCursorBack) {
  p.flags.EmulationActive = true;
  p.emulation.ReceiveTable[27] = {1, 10};
  p.emulation.LeadInTable['['] = {1, 24};
  t.Receive("\x1b[5;1;31;42m\x1b[5;10r\x1b[?25lX");
  RunTerminal();
  EXPECT_EQ(t.Attr(1, 1), 0x80 | 0x20 | 0x0C) << "blinking bright red on green";
  t.Type("\x01");
  RunTerminal();
  EXPECT_EQ(crt.TextAttr(), (p.console.MainBackground & 7) << 4 | p.console.NormalText);
  EXPECT_EQ(crt.ScrollRegionTop(), 1);
  EXPECT_EQ(crt.ScrollRegionBottom(), 25);
  EXPECT_TRUE(t.machine().Cursor().visible);
}

TEST_F(TerminalTest, CtrlCEndsTheProgram) {
  t.Type("\x03");
  // The emulated machine reports the end of the program as an exception, which lets the test
  // process carry on.
  EXPECT_THROW(TerminalMode(p), pc::ProcessExit);
}

TEST_F(TerminalTest, KeysTypedFasterThanTheLineTakesThemAreNotLost) {
  std::string keys;
  // The letters repeat in order, so a key lost or swapped anywhere breaks the pattern and the
  // comparison fails.
  for (int i = 0; i < 20000; ++i)
    keys += static_cast<char>('a' + i % 26);
  t.Type(keys);
  RunTerminal();
  EXPECT_EQ(Sent(), keys);
}

// Uses the same set-up; only the name of the group differs in the test output.
class PollTest : public TerminalTest {};

TEST_F(PollTest, TheThreeKeys) {
  // Poll returns true when the operator wants to abort and false when the work should go on.
  EXPECT_FALSE(Poll(p)) << "nothing waiting";
  t.Type("x");
  EXPECT_FALSE(Poll(p));
  EXPECT_FALSE(t.machine().keyboard.Available()) << "other keys are read and dropped";
  t.Type("\x01");
  EXPECT_TRUE(Poll(p));
  EXPECT_EQ(t.Row(1), std::string(80, ' ')) << "nothing shown";
  // The literal is split because a hex escape takes all the hex digits that follow: unsplit, the
  // abc would become part of the \x14.
  t.Type(
      "\x14"
      "abc\x01");  // Ctrl-T, a nested terminal, left with Ctrl-A
  EXPECT_TRUE(Poll(p));
  EXPECT_EQ(Sent(), "abc");
  t.Type("\x03");
  EXPECT_THROW(Poll(p), pc::ProcessExit);
}

TEST_F(PollTest, HostModeOperatorMessage) {
  p.flags.HostModeActive = true;
  // The x only starts the message and is not part of it; the text sent is hi, up to the Enter.
  t.Type("xhi\r");
  EXPECT_FALSE(Poll(p));
  EXPECT_EQ(Sent(), "\r\n\aMessage from operator ....\r\nhi\r\n");
  EXPECT_TRUE(p.terminal.OperatorMessageSent);
  p.terminal.OperatorMessageSent = false;
  // Ctrl-T enters the terminal, the Ctrl-A leaves it, and ok with Enter answers the message prompt
  // that follows. The result is true, whereas a message started by an ordinary key gives false.
  t.Type(
      "\x14"
      "\x01"
      "ok\r");
  EXPECT_TRUE(Poll(p)) << "Ctrl-T in host mode: terminal, then a message, then abort";
  EXPECT_EQ(Sent(), "\r\n\aMessage from operator ....\r\nok\r\n");
  t.Type("\x01");
  EXPECT_TRUE(Poll(p));
  EXPECT_EQ(Sent(), "") << "Ctrl-A starts no message";
}

}  // namespace
}  // namespace quorvel
