// Terminal mode's local commands behind Ctrl-]: the prefix and what a key after it does, the
// help screen over the terminal screen, the hex view, timestamps and the line's state, on a
// fake machine (scripted line, virtual clock).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/capture.h"
#include "pc/keyboard.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal/local_commands.h"
#include "terminal/receive.h"
#include "terminal/received_views.h"
#include "terminal/terminal_mode.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

// The code a keyboard gives for Ctrl with ']': the low five bits of 0x5D, which are 0x1D. The same
// value goes down the line when the prefix itself is sent.
constexpr std::uint16_t kCtrlBracketKey = 0x1D;

// Takes the blanks off the end of a screen row, so expected rows need no padding to 80 columns. A
// row of blanks alone comes back empty: the search gives npos, and npos + 1 wraps to 0, so
// everything is erased.
std::string Trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class LocalCommandsTest : public ::testing::Test {
 protected:
  // Throws away whatever the set-up sent, so that a test's first Sent() holds only its own bytes.
  LocalCommandsTest() {
    CommSettings(p, '4');  // 2400 baud, 8 data bits: bytes above 127 come through whole
    t.com1().TakeSent();
  }
  // Services the I/O first, so that bytes still on their way out are counted. Taking them also
  // empties the record: each call gives only what went out since the last one.
  std::string Sent() {
    t.machine().ServiceIo();
    return t.com1().TakeSent();
  }
  // Comes back when the run stalls, not when the user leaves the mode. The program's state stays
  // as it was, so a test can look at an open help screen, or push more keys and run again.
  void RunTerminal() {
    t.RunUntilStalled([&] { TerminalMode(p); });
  }
  void Keys(const std::vector<std::uint16_t>& keys) {
    for (std::uint16_t key : keys)
      t.machine().keyboard.Push(key);
  }
  // What is received, shown as terminal mode's loop shows it, without the loop's keys.
  void ReceiveShown(std::string_view bytes) {
    t.Receive(bytes);
    for (;;) {
      char ch = 0;
      std::uint16_t got = 0;
      ReceiveAndShow(p, ch, got);
      // Both conditions are needed: a pass that set got is followed by another even if it emptied
      // the ring, and a pass that set nothing goes on while bytes are left.
      if (!got && p.serial.RingHead == p.serial.RingTail) break;
    }
  }
  // The loop's state without the loop: the window under the status line, Running set.
  void AsInTerminalMode() {
    StatusLine(p);
    p.flags.ViewFlag = p.flags.DisplayOn = true;
    p.terminal.Running = true;
  }
  // Flushes first, since text still in the file's buffer would be missing from what is read back.
  std::string Captured() {
    p.files.SaveFile.Flush();
    return dir.Read("S.CAP");
  }

  // The order of these members matters. The directory is made before the machine and outlives it,
  // so the save file's directory is still there while the program is torn down; the two references
  // below reach into t and must follow it.
  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  pc::Crt& crt = t.pc().crt;
};

TEST_F(LocalCommandsTest, TheKeyAfterCtrlBracket) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    bool emulation;
    std::string sent;
    std::function<bool(const Program&)> state = nullptr;  // what the command changed, if any
  };
  // The 'a' after a command shows that the prefix is used up, since it goes out as an ordinary
  // key. Expected strings with 'a' after Ctrl-] are in two pieces because 'a' is a hex digit:
  // "\x1da" would be read as one escape, too large for a char. 'z', 'H' and 'q' are not hex digits
  // and can follow directly.
  const Case cases[] = {
      {"Ctrl-] twice sends one",
       {kCtrlBracketKey, kCtrlBracketKey, 'a'},
       false,
       "\x1d"
       "a"},
      {"in emulation mode too",
       {kCtrlBracketKey, kCtrlBracketKey, 'a'},
       true,
       "\x1d"
       "a"},
      {"a key of no command goes after Ctrl-]", {kCtrlBracketKey, 'z'}, false, "\x1dz"},
      {"so does an extended key, as it would have gone (Up sends H)",
       {kCtrlBracketKey, pc::ExtendedKey(pc::scan::kUp)},
       false,
       "\x1dH"},
      {"a local key after it still acts (Ctrl-E: echo off)",
       {kCtrlBracketKey, 0x05, 'q'},
       false,
       "\x1dq",
       [](const Program& q) { return !q.flags.EchoOn; }},
      {"X turns the hex view on, nothing sent",
       {kCtrlBracketKey, 'X', 'a'},
       false,
       "a",
       [](const Program& q) { return q.terminal.Hex.on; }},
      {"the letters in either case",
       {kCtrlBracketKey, 't', 'a'},
       false,
       "a",
       [](const Program& q) { return q.terminal.Stamps; }},
      {"in emulation mode the commands are the same",
       {kCtrlBracketKey, 'x', 'a'},
       true,
       "a",
       [](const Program& q) { return q.terminal.Hex.on; }},
      {"in emulation mode an extended key goes through its table after Ctrl-]",
       {kCtrlBracketKey, pc::ExtendedKey(pc::scan::kUp)},
       true,
       "\x1d\x1b[A"},
      {"nothing in time: Ctrl-] goes by itself", {kCtrlBracketKey}, false, "\x1d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine for each case, so that a hex view or an echo setting changed by one does not reach
    // the next.
    TestMachine u;
    Program& q = u.program();
    CommSettings(q, '4');
    q.flags.EmulationActive = c.emulation;
    // Filled in for every case, though only emulation mode may use it: the same Up key has to send
    // H without emulation and this sequence with it.
    q.emulation.ExtendedKeyTable[pc::scan::kUp] = {1, "\x1b[A"};
    u.com1().TakeSent();
    for (std::uint16_t key : c.keys)
      u.machine().keyboard.Push(key);
    u.RunUntilStalled([&] { TerminalMode(q); });
    u.machine().ServiceIo();
    EXPECT_EQ(u.com1().TakeSent(), c.sent);
    if (c.state) {
      EXPECT_TRUE(c.state(q));
    }
    // Holds however the prefix ended: doubled, as a command, passed on with its key, or by running
    // out of time.
    EXPECT_FALSE(q.terminal.PrefixPending);
  }
}

TEST_F(LocalCommandsTest, TheKeyMustComeWithinItsTime) {
  // The clock moves only while the program waits: the key comes after the time is up.
  AsInTerminalMode();
  BeginLocalCommand(p);
  t.clock().Advance(terminal::kLocalCommandMs - 1);
  char ch = 0;
  std::uint16_t got = 0;
  KeyStep(p, ch, got);
  EXPECT_EQ(Sent(), "") << "still waiting for the key";
  // This brings the wait to exactly kLocalCommandMs, which already counts as too late. The x is in
  // the keyboard before the next step, so that step must look at the time before the key: it sends
  // Ctrl-] alone and leaves x for the step after.
  t.clock().Advance(1);
  t.Type("x");
  KeyStep(p, ch, got);
  EXPECT_EQ(Sent(), "\x1d");
  KeyStep(p, ch, got);
  EXPECT_EQ(Sent(), "x") << "the late key goes as typed, not as a command";
  EXPECT_FALSE(p.terminal.Hex.on);
}

TEST_F(LocalCommandsTest, TheHelpListsEveryKeyAndClosesOnAnyKey) {
  t.Receive("before\r\n");
  Keys({'.', kCtrlBracketKey, '?'});
  RunTerminal();  // stays in the help, waiting for its key
  std::string screen;
  // The newline between rows keeps a search from matching text that runs from the end of one row
  // into the next.
  for (int row = 1; row <= 25; ++row)
    screen += t.Row(row) + "\n";
  // Goes through the command table itself, so a command added there without a place on the help
  // screen fails here.
  for (const LocalCommand& command : LocalCommands()) {
    EXPECT_NE(screen.find(command.keyName), std::string::npos) << command.keyName;
    EXPECT_NE(screen.find(command.help), std::string::npos) << command.help;
  }
  for (const char* key : {"Ctrl-A", "Ctrl-C", "Ctrl-K", "Ctrl-L", "Ctrl-O", "Ctrl-Y", "Ctrl-E",
                          "Ctrl-P", "Down", "F1-F10", "within 3 seconds"})
    EXPECT_NE(screen.find(key), std::string::npos) << key << "\n" << screen;
  EXPECT_EQ(Sent(), ".") << "the help's keys are not sent";
}

// The help is a display page of its own: the live screen goes on under it, taking what
// comes (and the save file with it), and is shown again as it is when a key closes the help.
TEST_F(LocalCommandsTest, TheLiveScreenGoesOnUnderTheHelp) {
  OpenSaveFile(p, "S.CAP");
  ASSERT_TRUE(p.flags.CaptureOn);
  // The length gives the places checked below: the line of text takes row 2, 1000 characters are
  // 12 full rows of 80 (rows 3 to 14), and the 40 left over are on row 15.
  const std::string text = "a line of text\r\n" + std::string(1000, 'y');
  t.Receive(text);
  Keys({kCtrlBracketKey, '?'});
  RunTerminal();
  ASSERT_TRUE(p.terminal.HelpOpen);
  EXPECT_EQ(Trimmed(t.Row(1)), "    Terminal mode's local keys") << "the help is shown";
  EXPECT_EQ(Captured(), text) << "captured as it came";
  const auto liveRow = [&](int row) {
    // Row() gives the page on display, which is the help, so the live page is read from screen
    // memory. A cell is two bytes with the character first, which makes a row 160 bytes: row 2
    // starts at offset 160.
    const std::uint8_t* cells = t.machine().memory.ScreenPage(0) + (row - 1) * 160;
    std::string shown;
    for (int column = 0; column < 80; ++column)
      shown += static_cast<char>(cells[column * 2]);
    return Trimmed(shown);
  };
  EXPECT_EQ(liveRow(2), "a line of text");
  EXPECT_EQ(liveRow(15), std::string(40, 'y'));

  // Any key closes it, an extended one too, and is not sent.
  t.machine().keyboard.Push(pc::ExtendedKey(pc::scan::kF1));
  char ch = 0;
  std::uint16_t got = 0;
  HelpStep(p, ch, got);
  EXPECT_FALSE(p.terminal.HelpOpen);
  EXPECT_EQ(got, 0);
  // Nothing of the extended key may be left behind to be read as a second key.
  EXPECT_FALSE(crt.KeyPressed());
  EXPECT_EQ(Trimmed(t.Row(1)),
            "    To Exit Terminal Mode hit Ctrl A      Printer OFF  Echo ON  Capture ON");
  EXPECT_EQ(Trimmed(t.Row(2)), "a line of text");
  for (int row = 3; row <= 14; ++row)
    EXPECT_EQ(t.Row(row), std::string(80, 'y')) << row;
  EXPECT_EQ(crt.WindowTop(), 2);
  EXPECT_EQ(crt.WhereX(), 41);
  EXPECT_EQ(crt.WhereY(), 14);
  EXPECT_EQ(Sent(), "");
}

TEST_F(LocalCommandsTest, HexViewShowsEveryByteWholeAndMarksBursts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string pairs;  // columns 1..48
    std::string text;   // from column 51
    std::string captured;
  };
  // The save file's text has bit 7 taken off, and what is then 00 or 7F is left out: A0, C1 and FE
  // become 20, 41 and 7E, while 80 and FF vanish as 00 and 7F do. The control string is given its
  // length of 7 because it begins with a zero byte, which would otherwise end it at once.
  const Case cases[] = {
      {"text", "AB z", ">41 42 20 7A", "AB z", "AB z"},
      {"control characters", std::string("\x00\x01\x07\x09\x0a\x0d\x1b", 7),
       ">00 01 07 09 0A 0D 1B", ".......", "\x01\x07\x09\x0a\x0d\x1b"},
      {"DEL and the high half", "\x7f\x80\xa0\xc1\xfe\xff", ">7F 80 A0 C1 FE FF", "......",
       "\x20\x41\x7e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine u;
    Program& q = u.program();
    CommSettings(q, '4');
    InTempDir here;
    OpenSaveFile(q, "S.CAP");
    StatusLine(q);
    q.flags.ViewFlag = q.flags.DisplayOn = true;
    q.terminal.Running = true;
    ToggleHexView(q);
    u.Receive(c.bytes);
    for (char ch = 0;;) {
      std::uint16_t got = 0;
      ReceiveAndShow(q, ch, got);
      if (q.serial.RingHead == q.serial.RingTail) break;
    }
    // Sixteen pairs of three columns, a mark or blank and two digits, fill columns 1 to 48. Two
    // blank columns follow, so the text begins at index 50.
    EXPECT_EQ(Trimmed(u.Row(2).substr(0, 48)), c.pairs);
    EXPECT_EQ(Trimmed(u.Row(2).substr(50)), c.text);
    q.files.SaveFile.Flush();
    EXPECT_EQ(here.Read("S.CAP"), c.captured) << "the save file gets the 7-bit text as ever";
  }
}

TEST_F(LocalCommandsTest, AHexRowHoldsSixteenAndABurstBeginsAfterSilence) {
  AsInTerminalMode();
  ToggleHexView(p);
  // Eighteen bytes: sixteen fill the first row, and X and Y open the second with a blank before
  // 58, because a new row is not a new burst.
  ReceiveShown("0123456789abcdefXY");
  t.clock().Advance(terminal::kBurstGapMs - 1);
  ReceiveShown("Z");  // the same burst
  // A silence of exactly kBurstGapMs is enough for a new burst, one millisecond less is not: 5A
  // has a blank before it and 21 has the mark.
  t.clock().Advance(terminal::kBurstGapMs);
  ReceiveShown("!");
  EXPECT_EQ(Trimmed(t.Row(2)),
            ">30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef");
  // Four pairs take 12 columns, and 38 blanks bring the text to column 51.
  EXPECT_EQ(Trimmed(t.Row(3)), " 58 59 5A>21" + std::string(38, ' ') + "XYZ!");
  EXPECT_EQ(crt.WhereX(), 13) << "the cursor waits where the next pair goes";
  ToggleHexView(p);
  ReceiveShown("text");
  EXPECT_EQ(Trimmed(t.Row(4)), "text") << "text goes on below the pairs";
}

TEST_F(LocalCommandsTest, TimestampsOnTheScreenAndInTheSaveFileUnderItsSetting) {
  for (bool setting : {false, true}) {
    SCOPED_TRACE(setting);
    TestMachine u;  // starts at 10:00:00.000
    Program& q = u.program();
    CommSettings(q, '4');
    // Decides only what the file gets; the rows on the screen are expected to be stamped either
    // way.
    q.settings.captureTimestamps = setting;
    InTempDir here;
    OpenSaveFile(q, "S.CAP");
    StatusLine(q);
    q.flags.ViewFlag = q.flags.DisplayOn = true;
    q.terminal.Running = true;
    ToggleTimestamps(q);
    auto shown = [&](std::string_view bytes) {
      u.Receive(bytes);
      char ch = 0;
      std::uint16_t got = 0;
      do
        ReceiveAndShow(q, ch, got);
      while (q.serial.RingHead != q.serial.RingTail);
    };
    shown("one\r\ntwo\r\n\r\n");
    u.clock().Advance(1234);
    shown("three\n\rfour");
    EXPECT_EQ(Trimmed(u.Row(2)), "10:00:00.000 one");
    EXPECT_EQ(Trimmed(u.Row(3)), "10:00:00.000 two");
    EXPECT_EQ(Trimmed(u.Row(4)), "") << "an empty line has no text to stamp";
    EXPECT_EQ(Trimmed(u.Row(5)), "10:00:01.234 three");
    EXPECT_EQ(Trimmed(u.Row(6)), "10:00:01.234 four") << "a CR before the text is not it";
    q.files.SaveFile.Flush();
    // A stamp goes in just before a line's first text character, not at the line end. So the empty
    // line has none, and after "\n\r" the stamp follows the CR.
    EXPECT_EQ(here.Read("S.CAP"), setting ? "10:00:00.000 one\r\n10:00:00.000 two\r\n\r\n"
                                            "10:00:01.234 three\n\r10:00:01.234 four"
                                          : "one\r\ntwo\r\n\r\nthree\n\rfour");
  }
}

// The status line follows the lines as the UART shows them, without a key; D and R change
// what the program holds, and the link gets it.
TEST_F(LocalCommandsTest, TheLineStateFollowsTheLinesAndDAndRToggleDtrAndRts) {
  t.com1().SetModemLines({false, true, false, true});  // cts, dsr, ri, dcd
  // The lines change while the program is sending z, the last key pushed, so the new states on row
  // 1 cannot come from a later key.
  t.com1().OnSent([](link::ScriptedLink& link, std::string_view sent) {
    if (sent.find('z') != std::string_view::npos) link.SetModemLines({true, true, true, false});
  });
  Keys({kCtrlBracketKey, 'L'});
  RunTerminal();
  EXPECT_EQ(Trimmed(t.Row(1)),
            " DCD on   DSR on   CTS off  RI off  DTR on   RTS on   Prn OFF Echo ON  Cap OFF");
  Keys({kCtrlBracketKey, 'd', kCtrlBracketKey, 'R', 'z'});
  RunTerminal();
  EXPECT_FALSE(t.com1().Dtr());
  EXPECT_FALSE(t.com1().Rts());
  EXPECT_EQ(Trimmed(t.Row(1)),
            " DCD off  DSR on   CTS on   RI on   DTR off  RTS off  Prn OFF Echo ON  Cap OFF");
  // The receive handler raises both at every interrupt, but not a line the user dropped.
  t.Receive("bytes");
  RunTerminal();
  EXPECT_FALSE(t.com1().Dtr());
  EXPECT_FALSE(t.com1().Rts());
  EXPECT_NE(t.Row(1).find("DTR off  RTS off"), std::string::npos) << t.Row(1);
  // One more D raises DTR alone; RTS stays down until it gets its own key.
  Keys({kCtrlBracketKey, 'D'});
  RunTerminal();
  EXPECT_TRUE(t.com1().Dtr());
  EXPECT_FALSE(t.com1().Rts());
  Keys({kCtrlBracketKey, 'L'});
  RunTerminal();
  EXPECT_NE(t.Row(1).find("To Exit Terminal Mode hit Ctrl A"), std::string::npos)
      << "L again gives the status line back";
}

// In emulation mode row 1 is the remote's: the state is said there once, and not kept up.
TEST_F(LocalCommandsTest, InEmulationModeTheLineStateIsSaidOnce) {
  p.flags.EmulationActive = true;
  Keys({'a', kCtrlBracketKey, 'L'});
  RunTerminal();
  EXPECT_EQ(Trimmed(t.Row(1)),
            " DCD off  DSR off  CTS off  RI off  DTR on   RTS on   Prn OFF Echo ON  Cap OFF");
  // Here L shows the state without switching it on, so later line changes have no cause to write
  // over the remote's row.
  EXPECT_FALSE(p.terminal.LineState.on);
  EXPECT_EQ(Sent(), "a");
}

TEST_F(LocalCommandsTest, BSendsABreak) {
  Keys({kCtrlBracketKey, 'b'});
  RunTerminal();
  // A break is a state of the line and not a byte, so it is counted apart, and neither the prefix
  // nor the b is sent.
  EXPECT_EQ(t.com1().BreakCount(), 1);
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace quorvel
