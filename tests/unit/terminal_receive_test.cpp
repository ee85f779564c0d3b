#include <gtest/gtest.h>

#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

class ReceiveTest : public ::testing::Test {
 protected:
  ReceiveTest() {
    CommSettings(p, '2');
    // Discards whatever setting up the line sent, so that Sent() returns only bytes a test caused.
    t.com1().TakeSent();
    p.flags.ViewFlag = true;
    t.pc().crt.ClrScr();
  }
  // Shows everything waiting in the ring; the characters that passed the filter.
  std::string ShowAll() {
    std::string passed;
    // The ring is checked after the call, so an empty ring still gets one call, and the loop ends
    // without a further call on a ring just emptied. One call may use up a whole escape sequence
    // and pass nothing on, which is why ch counts only when got is set.
    for (;;) {
      char ch = 0;
      std::uint16_t got = 0;
      ReceiveAndShow(p, ch, got);
      if (got) passed += ch;
      if (p.serial.RingHead == p.serial.RingTail) break;
    }
    return passed;
  }
  std::string Sent() {
    t.machine().ServiceIo();
    return t.com1().TakeSent();
  }
  void Lead(std::uint8_t code, int action) {
    p.emulation.LeadInTable[code] = {1, static_cast<std::int16_t>(action)};
  }
  // Receiving takes two lookups: action 10 in ReceiveTable makes the next byte an index into
  // LeadInTable. ESC [ thus goes through entry 27 and then entry '[', whose action 20 reads the
  // parameters and the final letter.
  void Emulate() {
    p.flags.EmulationActive = true;
    p.emulation.ReceiveTable[27] = {1, 10};  // ESC is a lead-in
    Lead('[', 20);                           // ESC [ starts a control sequence
    for (auto [code, action] :
         {std::pair{'A', 13}, {'B', 14}, {'C', 11}, {'D', 12}, {'L', 3}, {'M', 2}})
      Lead(static_cast<std::uint8_t>(code), action);
  }

  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  pc::Crt& crt = t.pc().crt;
};

TEST_F(ReceiveTest, SevenBitsAndNulAndDelDropped) {
  // Without the top bit, 0xC1 is 'A', 0x80 is NUL and 0xFF is DEL, so only A, b and c remain. The
  // length 7 is given because the NUL would otherwise end the string, and the literal is split so
  // that 'b' and 'c' are not read as further hex digits.
  t.Receive(
      std::string("\xc1"
                  "\x80"
                  "b\x7f\xff"
                  "\x00"
                  "c",
                  7));
  EXPECT_EQ(ShowAll(), "Abc");
  EXPECT_EQ(t.Row(1).substr(0, 4), "Abc ");
}

// In 8-bit mode the screen, the printer and the save file get the byte, the callers (scripts,
// the expansion) its 7-bit value as before: 0x80 and 0xFF are glyphs but reach no caller.
TEST_F(ReceiveTest, EightBitTextShowsTheByteAndHandsTheCallerSevenBits) {
  p.terminal.EightBitText = true;
  ASSERT_EQ(t.pc().dos.Create("CAP.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  Emulate();  // 0x9B is a glyph, not ESC's lead-in
  const std::string received("\xC9\xCD\xBB\x80\xFF\x9B[2Jx", 10);
  t.Receive(received);
  // 0xC9, 0xCD and 0xBB reach the caller as 'I', 'M' and ';', and 0x9B as 0x1B. The table lookup
  // goes by the full byte, so that 0x1B starts no sequence and [2J stays text.
  EXPECT_EQ(ShowAll(), "IM;\x1b[2Jx");
  p.files.SaveFile.Close();
  EXPECT_EQ(dir.Read("CAP.TXT"), received);
  EXPECT_EQ(t.Row(1).substr(0, 10), received) << "the screen holds the bytes as received";
}

// UTF-8 text: the screen shows each character as its glyph (pieces of a sequence put together
// across reads, a broken one as one square), the save file gets the bytes as received, the
// callers the 7-bit value of every byte as before.
TEST_F(ReceiveTest, Utf8TextIsDecodedForTheScreenOnly) {
  p.terminal.Utf8Text = true;
  ASSERT_EQ(t.pc().dos.Create("CAP.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  const std::string pieces[] = {"23\xC2",
                                "\xB0"
                                "C \xC3\xA9 \xE2\x95",
                                "\x90 \xF0\x9F\x98\x80 \xE2\x95"
                                "x"};
  std::string passed;
  for (const std::string& piece : pieces) {
    t.Receive(piece);
    passed += ShowAll();
  }
  std::string sevenBits;
  for (const std::string& piece : pieces)
    for (char c : piece)
      if ((c & 0x7F) != 0 && (c & 0x7F) != 0x7F) sevenBits += static_cast<char>(c & 0x7F);
  EXPECT_EQ(passed, sevenBits);
  EXPECT_EQ(t.Row(1).substr(0, 13),
            "23\xF8"
            "C \x82 \xCD \xFE \xFEx");
  p.files.SaveFile.Close();
  EXPECT_EQ(dir.Read("CAP.TXT"), pieces[0] + pieces[1] + pieces[2]);
}

TEST_F(ReceiveTest, WithoutEmulationEscapesAreShownAsCharacters) {
  t.Receive("\x1b[2J");
  EXPECT_EQ(ShowAll(), "\x1b[2J");
  EXPECT_EQ(t.Row(1).substr(0, 4), "\x1b[2J");
}

TEST_F(ReceiveTest, CapturePrintAndScreenEachFollowTheirFlag) {
  ASSERT_EQ(t.pc().dos.Create("CAP.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  p.flags.PrinterOn = true;
  p.flags.DisplayOn = false;
  t.Receive("hi\r\n");
  ShowAll();
  p.files.SaveFile.Close();
  t.machine().printer.Flush();
  EXPECT_EQ(dir.Read("CAP.TXT"), "hi\r\n");
  EXPECT_EQ(dir.Read("QUORVEL.PRN"), "hi\r\n");
  EXPECT_EQ(t.Row(1).substr(0, 2), "  ") << "nothing shown with the display off";
}

// The save file keeps up with the line for a reader that follows it: everything is in the
// file once the program has caught up, and a flood that never lets up is no more than about a
// second behind.
TEST_F(ReceiveTest, TheCaptureFileKeepsUpWithTheLine) {
  ASSERT_EQ(t.pc().dos.Create("CAP.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  // Makes an exact number of calls, where ShowAll would run until the ring is empty. The test
  // needs to stop with bytes still waiting, and to make the one extra call that finds nothing.
  auto take = [&](int count) {
    for (int i = 0; i < count; ++i) {
      char ch = 0;
      std::uint16_t got = 0;
      ReceiveAndShow(p, ch, got);
    }
  };
  t.Receive("hello");
  take(5);
  EXPECT_EQ(dir.Read("CAP.TXT"), "") << "a byte at a time is buffered";
  take(1);  // the ring is empty: caught up
  EXPECT_EQ(dir.Read("CAP.TXT"), "hello");

  const std::string flood(400, 'x');
  t.Receive(flood);
  take(100);
  EXPECT_EQ(dir.Read("CAP.TXT"), "hello");
  t.clock().Advance(pc::DosFile::kMostBehindMs);
  // 300 bytes are waiting before this and 200 after it. Only the 5 + 100 bytes taken before the
  // clock moved are sure to be in the file, hence a lower bound. The later 201 calls take the last
  // 200 bytes and then find the ring empty.
  take(100);  // the ring never runs dry
  EXPECT_GE(dir.Read("CAP.TXT").size(), 5u + 100u) << "what is a second old is in the file";
  EXPECT_NE(p.serial.RingHead, p.serial.RingTail);
  take(201);
  EXPECT_EQ(dir.Read("CAP.TXT"), "hello" + flood);
}

TEST_F(ReceiveTest, WithoutAutoWrapColumn80IsOverwritten) {
  p.emulation.AutoWrap = false;
  crt.GotoXY(79, 5);
  // 'a' lands in column 79 and 'b' in column 80, where the cursor stays, so 'c' replaces 'b'.
  t.Receive("abc");
  ShowAll();
  EXPECT_EQ(t.Row(5).substr(78, 2), "ac");
  EXPECT_EQ(crt.WhereX(), 80);
  EXPECT_EQ(crt.WhereY(), 5);
  t.Receive("\n");
  ShowAll();
  EXPECT_EQ(crt.WhereY(), 6) << "a line feed still moves down";
}

TEST_F(ReceiveTest, ControlSequencesMoveClearAndAnswer) {
  struct Case {
    const char* name;
    std::string received;
    int column, row;   // the cursor afterwards
    std::string sent;  // what went back to the remote
  };
  // A missing count or coordinate is 1, but a count of 0 moves nothing. Relative moves stop at the
  // edge, while an absolute position outside the window is ignored as a whole: 30;90 leaves the
  // cursor alone, yet 30 down from row 12 ends on row 25. The bytes 0xB5 and 0xB7 do not end the
  // sequence, but they are not read as the digits 5 and 7 either.
  const Case cases[] = {
      {"row and column", "\x1b[5;10H", 10, 5, ""},
      {"row only", "\x1b[5H", 1, 5, ""},
      {"column only", "\x1b[;7H", 7, 1, ""},
      {"home", "\x1b[H", 1, 1, ""},
      {"f as H", "\x1b[3;4f", 4, 3, ""},
      {"outside the window stays", "\x1b[30;90H", 40, 12, ""},
      {"down three", "\x1b[3B", 40, 15, ""},
      {"down stops at the last row", "\x1b[30B", 40, 25, ""},
      {"up", "\x1b[A", 40, 11, ""},
      {"right two", "\x1b[2C", 42, 12, ""},
      {"left stops at column 1", "\x1b[99D", 1, 12, ""},
      {"zero count does nothing", "\x1b[0A", 40, 12, ""},
      {"device attributes", "\x1b[c", 40, 12, "\x1b[?1;0c"},
      {"private sequence ignored", "\x1b[?7h", 40, 12, ""},
      {"attributes ignored", "\x1b[1m", 40, 12, ""},
      {"unknown final ignored", "\x1b[5x", 40, 12, ""},
      {"parameter over 16 bits wraps", "\x1b[70000;3H", 40, 12, ""},  // row 4464
      {"high-bit bytes are parameters", "\x1b[\xb5;\xb7H", 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulate();
    // Each case starts from here, so 40, 12 in the table means that the cursor did not move.
    crt.GotoXY(40, 12);
    t.Receive(c.received);
    EXPECT_EQ(ShowAll(), "");
    EXPECT_EQ(crt.WhereX(), c.column);
    EXPECT_EQ(crt.WhereY(), c.row);
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(ReceiveTest, EraseSequencesClearFromTheCursor) {
  Emulate();
  for (int row = 1; row <= 25; ++row) {
    crt.GotoXY(1, row);
    // The last row gets 79 characters, because an 80th would carry the cursor past the bottom
    // corner and scroll the screen.
    crt.Write(std::string(80, 'x').substr(0, row == 25 ? 79 : 80));
  }
  crt.GotoXY(11, 10);
  t.Receive("\x1b[K");
  ShowAll();
  EXPECT_EQ(t.Row(10), std::string(10, 'x') + std::string(70, ' '));
  EXPECT_EQ(t.Row(11), std::string(80, 'x'));
  crt.GotoXY(21, 20);
  t.Receive("\x1b[J");
  ShowAll();
  EXPECT_EQ(t.Row(20), std::string(20, 'x') + std::string(60, ' '));
  EXPECT_EQ(t.Row(25), std::string(80, ' '));
  EXPECT_EQ(t.Row(19), std::string(80, 'x'));
  EXPECT_EQ(crt.WhereX(), 21) << "the cursor returns";
  t.Receive("\x1b[1J\x1b[1K");  // other parameters do nothing
  ShowAll();
  EXPECT_EQ(t.Row(19), std::string(80, 'x'));
  t.Receive("\x1b[2J");
  ShowAll();
  EXPECT_EQ(t.Row(1), std::string(80, ' '));
  EXPECT_EQ(crt.WhereY(), 1);
}

TEST_F(ReceiveTest, ActionsOfTheReceiveTable) {
  p.flags.EmulationActive = true;
  EmulationState& e = p.emulation;
  e.ReceiveTable[12] = {1, 1};     // form feed clears
  e.ReceiveTable[2] = {1, 19};     // cursor report
  e.ReceiveTable[3] = {1, 23};     // answer-back
  e.ReceiveTable[4] = {1, 4};      // direct cursor addressing
  e.ReceiveTable[5] = {1, 0x115};  // only the low byte counts: 21, auto-wrap on
  e.ReceiveTable[6] = {1, 22};
  e.CursorOffset = 32;
  p.shared.TextVariables[0] = "ANSWER";
  crt.GotoXY(10, 3);
  // The report is 0x1F, then column and row as plain bytes: column 10 and row 3 give 0x0A and
  // 0x03. CursorOffset is 32 here but is not added.
  t.Receive("\x02");
  ShowAll();
  EXPECT_EQ(Sent(), "\x1f\x0a\x03");
  t.Receive("\x03");
  ShowAll();
  EXPECT_EQ(Sent(), "ANSWER");
  // The offset comes off and counting starts at 0: 0x25 is 37, less 32 is 5, so column 6, and 0x29
  // gives 9, so row 10. With RowFirst the same two bytes mean row 6, column 10.
  t.Receive("\x04\x25\x29");  // column 6, row 10
  ShowAll();
  EXPECT_EQ(crt.WhereX(), 6);
  EXPECT_EQ(crt.WhereY(), 10);
  e.RowFirst = true;
  t.Receive("\x04\x25\x29");
  ShowAll();
  EXPECT_EQ(crt.WhereX(), 10);
  EXPECT_EQ(crt.WhereY(), 6);
  // Off is tested before on, so the second check cannot pass on the starting value.
  t.Receive("\x06");
  ShowAll();
  EXPECT_FALSE(e.AutoWrap);
  t.Receive("\x05");
  ShowAll();
  EXPECT_TRUE(e.AutoWrap);
  crt.Write("junk");
  t.Receive("\x0c");
  ShowAll();
  EXPECT_EQ(t.Row(6), std::string(80, ' '));
}

// Action 25 on LF: a board's bare LF starts a new line on the screen, and the LF itself is
// still what is printed, captured and handed to the callers (a script waiting for it).
TEST_F(ReceiveTest, ANewLineActionKeepsTheLineFeed) {
  p.flags.EmulationActive = true;
  p.emulation.ReceiveTable[10] = {1, 25};
  ASSERT_EQ(t.pc().dos.Create("CAP.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  crt.GotoXY(1, 3);
  t.Receive("one\ntwo\n");
  EXPECT_EQ(ShowAll(), "one\ntwo\n");
  EXPECT_EQ(t.Row(3).substr(0, 4), "one ");
  EXPECT_EQ(t.Row(4).substr(0, 4), "two ");
  EXPECT_EQ(crt.WhereX(), 1);
  EXPECT_EQ(crt.WhereY(), 5);
  p.files.SaveFile.Close();
  EXPECT_EQ(dir.Read("CAP.TXT"), "one\ntwo\n");
}

// ESC [ ? 25 l and h of the full action hide and show the cursor on the user's terminal.
TEST_F(ReceiveTest, TheFullActionHidesAndShowsTheCursor) {
  Emulate();
  Lead('[', 24);
  t.Receive("\x1b[?25l");
  ShowAll();
  EXPECT_FALSE(t.machine().Cursor().visible);
  t.Receive("\x1b[?25h");
  ShowAll();
  EXPECT_TRUE(t.machine().Cursor().visible);
}

TEST_F(ReceiveTest, AStalledSequenceIsGivenUpOnCtrlAOrSilence) {
  Emulate();
  crt.GotoXY(40, 12);
  // The silence runs on the simulated clock, so the time taken can be compared for equality.
  auto before = t.clock().SteadyMs();
  t.Receive("\x1b[5;");  // and nothing more
  EXPECT_EQ(ShowAll(), "");
  EXPECT_EQ(t.clock().SteadyMs() - before, kSequenceSilenceMs);
  EXPECT_EQ(crt.WhereY(), 12);

  t.Receive("\x1b[5");
  // The key ends the sequence at once and must stay in the keyboard, since terminal mode reads it
  // afterwards.
  t.Type("\x01");
  EXPECT_EQ(ShowAll(), "");
  EXPECT_TRUE(t.machine().keyboard.Holds(1)) << "Ctrl-A is left for terminal mode";
  t.Receive("H");
  EXPECT_EQ(ShowAll(), "H") << "bytes after a given-up sequence are ordinary text";
}

TEST_F(ReceiveTest, KeysThroughTheEmulationTables) {
  p.flags.EmulationActive = true;
  EmulationState& e = p.emulation;
  e.ControlKeyTable[8] = {1, "\x7f"};
  e.ExtendedKeyTable[0x48] = {1, "\x1b[A"};
  // After the prefix key, F1 is looked up at 1 and not at its scan code. A plain character is
  // looked up at its own code.
  e.ExtendedKeyTable[1] = {1, "\x1bOP"};  // F1 after the prefix key
  e.ExtendedKeyTable['x'] = {1, "X!"};    // a plain key after the prefix key
  struct Case {
    const char* name;
    char key;
    std::vector<std::uint16_t> waiting;
    bool sent;
    std::string bytes;
  };
  const Case cases[] = {
      {"control key with a text", 8, {}, true, "\x7f"},
      {"control key without one", 9, {}, false, ""},
      {"extended key", 0, {0x48}, true, "\x1b[A"},
      {"extended key without a text", 0, {0x4B}, false, ""},
      {"prefix then F1", 0, {0x52, pc::ExtendedKey(pc::scan::kF1)}, true, "\x1bOP"},
      {"prefix then a character", 0, {0x52, 'x'}, true, "X!"},
      {"extended with nothing waiting", 0, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An extended key's 0 has been read already; its scan code is the next key's character.
    for (std::uint16_t key : c.waiting)
      t.machine().keyboard.Push(key);
    char key = c.key;
    // False means no text was found for the key and nothing was sent. With no scan code waiting
    // after the 0, the call returns false and does not wait for one.
    EXPECT_EQ(TranslateKey(p, key), c.sent);
    EXPECT_EQ(Sent(), c.bytes);
    // Takes out keys the call left behind, so that they do not leak into the next case.
    while (t.machine().keyboard.Take()) {
    }
  }
}

}  // namespace
}  // namespace quorvel
