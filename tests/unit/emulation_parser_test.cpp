// The emulation's push parser alone, without a machine: bytes in, steps out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/emulation_parser.h"
#include "terminal/terminal_state.h"

namespace quorvel {
namespace {

using Kind = EmulationStep::Kind;

// ESC is found in the receive table, where action 10 sends the byte after it to the lead-in table.
// '[' gets the action under test, 20 or 24. With 20 the letter that ends a sequence goes through
// the lead-in table too, so ESC [ 3 B comes out as action 14 with count 3.
EmulationState AnsiTables(int sequenceAction) {
  EmulationState e;
  e.ReceiveTable[27] = {1, 10};
  e.LeadInTable['['] = {1, static_cast<std::int16_t>(sequenceAction)};
  e.LeadInTable['A'] = {1, 13};
  e.LeadInTable['B'] = {1, 14};
  return e;
}

// Every step but the empty ones, as text: "A13x3" an action and its count, "@10,5" a
// cursor place, "S..." a text sent, "!m0;1" a full sequence, "." a byte shown.
std::string Steps(EmulationParser& parser, const EmulationState& e, std::string_view bytes) {
  std::ostringstream out;
  for (char b : bytes) {
    // Cast first: where char is signed, 0xC1 would otherwise be a negative number.
    const EmulationStep s = parser.Push(static_cast<std::uint8_t>(b), e);
    switch (s.kind) {
      case Kind::kNone:
        break;
      case Kind::kShow:
        out << '.';
        break;
      case Kind::kAction:
        out << 'A' << int{s.action} << 'x' << s.count << ' ';
        break;
      case Kind::kCursorTo:
        out << '@' << s.column << ',' << s.row << ' ';
        break;
      case Kind::kSend:
        out << 'S' << s.text << ' ';
        break;
      case Kind::kNewLineKept:
        out << "NL ";
        break;
      case Kind::kCharacterSet:
        out << 'G' << s.set << s.designator << ' ';
        break;
      case Kind::kAnsi:
        out << '!';
        if (s.marker) out << s.marker;
        out << s.final;
        for (std::size_t i = 0; i < s.numberCount; ++i)
          out << (i ? ";" : "") << s.numbers[i];
        out << (s.intermediate ? "+ " : " ");
        break;
    }
  }
  return out.str();
}

TEST(EmulationParser, ASequenceCutAnywhereResumesWithTheNextByte) {
  const EmulationState e = AnsiTables(20);
  const std::string whole = "a\x1b[5;10Hb\x1b[3Bc";
  EmulationParser once;
  const std::string expected = Steps(once, e, whole);
  EXPECT_EQ(expected, ".@10,5 .A14x3 .");
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    // A fresh parser takes both halves of each cut, so what came before the cut can be carried
    // over only inside it.
    EmulationParser parser;
    std::string got = Steps(parser, e, whole.substr(0, cut));
    got += Steps(parser, e, whole.substr(cut));
    EXPECT_EQ(got, expected) << "cut at " << cut;
  }
}

TEST(EmulationParser, WaitingActionsAndGivingUp) {
  EmulationState e = AnsiTables(20);
  e.ReceiveTable[4] = {1, 4};
  e.CursorOffset = 32;
  e.LeadInTable['A'] = {1, 20};  // a count of a waiting action runs it again each time
  EmulationParser parser;
  // 0x25 is 37, less the offset 32 is 5, and places count from 1, so column 6; 0x29 gives row 10
  // likewise.
  EXPECT_EQ(Steps(parser, e, "\x04\x25\x29"), "@6,10 ");
  // A is a waiting action with count 3: it runs three times, and each run reads a number and a
  // letter without a new ESC [. 2B, B and 4B use them up, so x is text again.
  EXPECT_EQ(Steps(parser, e,
                  "\x1b[3A"
                  "2B"
                  "B"
                  "4B"
                  "x"),
            "A14x2 A14x1 A14x4 .");
  EXPECT_EQ(Steps(parser, e, "\x1b[5;"), "");
  EXPECT_TRUE(parser.Pending());
  parser.GiveUp();
  EXPECT_FALSE(parser.Pending());
  EXPECT_EQ(Steps(parser, e, "H"), ".") << "after giving up a byte is text again";
  EXPECT_EQ(Steps(parser, e, "\x1b[9A"), "");
  parser.GiveUp();
  EXPECT_EQ(Steps(parser, e, "B"), ".") << "giving up ends the repeats too";
}

TEST(EmulationParser, TheFullActionsGrammar) {
  const EmulationState e = AnsiTables(24);
  EmulationParser parser;
  // The missing number before ;5 counts as 0, while ESC [ m has no numbers at all.
  EXPECT_EQ(Steps(parser, e, "\x1b[m\x1b[0;1;33;44m\x1b[;5H\x1b[?25l\x1b[6n"),
            "!m !m0;1;33;44 !H0;5 !?l25 !n6 ");
  EXPECT_EQ(Steps(parser, e, "\x1b[@\x1b[2~\x1b[99999b"), "!@ !~2 !b9999 ");
  EXPECT_EQ(Steps(parser, e, "\x1b[1;2\x1b[H"), "!H ") << "an ESC begins afresh";
  EXPECT_EQ(Steps(parser, e, "\x1b[1\x18x\x1b[2\x1ay"), "..") << "CAN and SUB cancel";
  // The ? after a digit makes the first sequence malformed, and it is swallowed up to its h.
  EXPECT_EQ(Steps(parser, e, "\x1b[1?2h\x1b[1 q\x1b[\xc1\r5C"), "!q1+ !C5 ")
      << "a malformed sequence does nothing; other bytes inside are dropped";
}

}  // namespace
}  // namespace quorvel
