/*
 * Runs tables of texts through the number reader, the expression evaluator and the two hex
 * conversions. Rows fix the value, the position where reading stopped or failed, and the lines
 * written on the screen, which WrittenLines reads back; the screen is therefore cleared before the
 * code under test runs. Positions are 1-based. Expression rows go through ExpectExpressions, which
 * builds a new TestMachine for each, so messages of one case cannot show up in the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/expression.h"
#include "expr/hex.h"
#include "serial/driver.h"
#include "support/test_machine.h"
#include "support/written_lines.h"

namespace quorvel {
namespace {

using testing::TestMachine;
using testing::WrittenLines;
using Lines = std::vector<std::string>;

// The evaluator reports character 32 also where the text has run out: "2+" fails at position 3,
// one past its end. Rows append the position, which counts from the start of the expression.
const std::string kIllegalBlank = "Illegal expression. ASC value of char = 32 pos ";
const std::string kTooLarge = "Result greater then 32767 (Max Integer)";
const std::string kNoClose = "Close parenthesis expected";

TEST(NumberConversion, DigitsSignsHexAndErrorPositions) {
  struct Case {
    const char* name;
    std::string text;
    // 0 on success, otherwise the position of the first character that does not fit. When the text
    // ends too early this is its length plus one: "-" gives 2.
    int error;
    std::int16_t value;
  };
  // Overflow is judged on 32 bits, and the result is then cut to 16: 40000 - 65536 = -25536,
  // without an error. In "$123456789" the dollar sign is position 1, so the ninth digit is
  // position 10.
  const Case cases[] = {
      {"decimal", "12", 0, 12},
      {"leading blanks and a sign", "  -5", 0, -5},
      {"plus sign", "+7", 0, 7},
      {"hexadecimal, either case", "$fF", 0, 255},
      {"negative hexadecimal", "-$10", 0, -16},
      {"cut to 16 bits", "40000", 0, -25536},
      {"65536 is 0", "65536", 0, 0},
      {"largest 32-bit value", "2147483647", 0, -1},
      {"eight hex digits", "$FFFF0001", 0, 1},
      {"a digit past 2147483647", "2147483648", 10, 0},
      {"a ninth significant hex digit", "$123456789", 10, 0},
      {"leading hex zeros do not overflow", "$0000000001", 0, 1},
      {"trailing blank", "1 ", 2, 0},
      {"letter", "1A", 2, 0},
      {"lower-case letter is no decimal digit", "f", 1, 0},
      {"hex digit of the wrong kind", "$G", 2, 0},
      {"empty", "", 1, 0},
      {"only blanks", "  ", 3, 0},
      {"lone sign", "-", 2, 0},
      {"lone dollar", "$", 2, 0},
      {"sign and dollar", " -$", 4, 0},
      {"dollar after digits", "1$", 2, 0},
      {"NUL byte", std::string("1\0", 2), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no row expects, so the failing rows also prove that ConvertNumber stores 0 rather
    // than leaving the variable alone.
    std::int16_t value = 99;
    EXPECT_EQ(ConvertNumber(c.text, value), c.error);
    EXPECT_EQ(value, c.value);
  }
}

class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest() { t.pc().crt.ClrScr(); }
  TestMachine t;
  // Refers into t and so must be declared after it.
  Program& p = t.program();
};

// GETINT takes the longest prefix that is a number and ignores the rest. The last position counts
// from the beginning of the text, not from the start argument. For 99999999999 a tenth digit would
// pass 2147483647, so nine are used: 999999999 is 0x3B9AC9FF, whose low 16 bits are -13825.
TEST_F(ExpressionTest, GetintReadsTheLongestNumber) {
  struct Case {
    const char* name;
    std::string text;
    int start;
    std::int16_t value;
    int last;
  };
  const Case cases[] = {
      {"stops at an operator", "12+3", 1, 12, 2},
      {"blanks, digits and a letter", "X  12A", 2, 12, 5},
      {"runs to the end", "12", 1, 12, 2},
      {"last position is the whole text's length", "X= 12", 3, 12, 5},
      {"hexadecimal", "$1F,", 1, 31, 3},
      {"sign", "+7x", 1, 7, 2},
      {"wraps to 16 bits", "40000)", 1, -25536, 5},
      {"too many decimal digits: the first nine", "99999999999", 1, -13825, 9},
      {"too many hex digits: the first eight", "$123456789", 1, 0x5678, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int16_t value = 0;
    int last = 0;
    GETINT(p, c.start, Text(c.text), value, last);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(last, c.last);
  }
  // The screen is not cleared between rows, so this one check covers the whole table.
  EXPECT_TRUE(WrittenLines(t).empty());
}

TEST(GetintStop, NoNumberEndsTheProgramWithThePortGivenBack) {
  struct Case {
    const char* name;
    std::string text;
    int start;
  };
  const Case cases[] = {
      {"lone minus", "-", 1}, {"letter", "ABC", 1},      {"end of the text", "12", 3},
      {"empty text", "", 1},  {"blanks only", "A  ", 2}, {"dollar without digits", "$X", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    Program& p = t.program();
    t.pc().crt.ClrScr();
    // The vector and the mask must be read before InstallPort, since they are what the exit has to
    // restore.
    const pc::FarPointer original = t.machine().ReadVector(0x0C);
    const std::uint8_t mask = t.machine().In(0x21);
    InstallPort(p);
    // Without this the comparison with the original vector below would also pass if the port had
    // never been installed.
    ASSERT_EQ(t.machine().ReadVector(0x0C), p.serial.ReceiveInterruptAddress);

    std::int16_t value = 0;
    int last = 0;
    try {
      GETINT(p, c.start, Text(c.text), value, last);
      // Reached when GETINT returns instead of throwing ProcessExit.
      ADD_FAILURE() << "the program went on";
    } catch (const pc::ProcessExit& exit) {
      EXPECT_EQ(exit.Status(), kNoNumberExitStatus);
      EXPECT_NE(exit.Status(), 0);
    }
    // The message quotes the whole text, even when reading began further in.
    EXPECT_EQ(WrittenLines(t), Lines{"Invalid expression - GETINT. Line = (" + c.text + ")"});
    EXPECT_EQ(t.machine().ReadVector(0x0C), original) << "the vector is given back";
    EXPECT_EQ(t.machine().In(0x21), mask) << "the interrupt is masked again";
  }
}

struct ExpressionCase {
  const char* name;
  std::string text;
  int start;
  std::int16_t value;
  int end;
  Lines lines;
};

// Runs each row on its own machine. The presets 99 and -1 are expected by no row, so an output
// that GETEXPR fails to set is noticed.
void ExpectExpressions(const std::vector<ExpressionCase>& cases) {
  for (const ExpressionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    t.pc().crt.ClrScr();
    std::int16_t value = 99;
    int end = -1;
    const Text text(c.text);
    GETEXPR(t.program(), c.start, text, value, end);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(WrittenLines(t), c.lines);
    EXPECT_EQ(text, c.text) << "the caller's text is not changed";
  }
}

// Operators of equal rank group from the right: 10-3-2 is 10-(3-2) = 9, and 7/2*2 is 7/4 = 1.75,
// giving 1. Fractions are kept until the end, so 7/2+7/2 is 3.5+3.5 = 7.
TEST(Getexpr, GroupingPrecedenceAndTruncation) {
  ExpectExpressions({
      {"precedence", "2+3*4", 1, 14, 6, {}},
      {"parentheses", "(2+3)*4", 1, 20, 8, {}},
      {"subtraction groups from the right", "10-3-2", 1, 9, 7, {}},
      {"parentheses group from the left", "(10-3)-2", 1, 5, 9, {}},
      {"division groups from the right", "8/4/2", 1, 4, 6, {}},
      {"7/2*2 is 7/(2*2)", "7/2*2", 1, 1, 6, {}},
      {"division is not integer division", "7/2+7/2", 1, 7, 8, {}},
      {"truncation toward zero", "-7/2", 1, -3, 5, {}},
      {"-3.9 gives -3", "-39/10", 1, -3, 7, {}},
      {"double negation", "--2", 1, 2, 4, {}},
      {"negation binds tighter", "-2*3", 1, -6, 5, {}},
      {"negated right operand", "2--3", 1, 5, 5, {}},
      {"blanks anywhere", " 2 * ( 3 + 4 ) ", 1, 14, 15, {}},
      {"from the middle of a line", "X=2+3;", 3, 5, 6, {}},
  });
}

// Bitwise operators truncate their operands first: (9/2) & 3 is 4 & 3 = 0, but 9/2 & 3 is 9/(2&3)
// = 4.5, giving 4. In the last row 4294705156 becomes -262140 as a signed 32-bit number, so it is
// not too large, and its low 16 bits are 4.
TEST(Getexpr, BitwiseOperatorsAndTheWords) {
  ExpectExpressions({
      {"AND word", "6 AND 3", 1, 2, 8, {}},
      {"& sign", "6&3", 1, 2, 4, {}},
      {"OR word", "6 OR 3", 1, 7, 7, {}},
      {"# sign", "6#3", 1, 7, 4, {}},
      {"lower-case and is no operator", "6 and 3", 1, 6, 2, {}},
      {"the end counts AND as three characters", "1 AND 3 rest", 1, 1, 8, {}},
      {"-1 & 255", "-1 & 255", 1, 255, 9, {}},
      {"12 # 3", "12 # 3", 1, 15, 7, {}},
      {"truncated before the AND", "(9/2) & 3", 1, 0, 10, {}},
      {"AND on the right groups first", "9/2 & 3", 1, 4, 8, {}},
      {"# is additive, & multiplicative", "1#2&3", 1, 3, 6, {}},
      {"OR inside a word", "5 ORANGES", 1, 0, 5, {kIllegalBlank + "4"}},
      {"an operand beyond 32 bits keeps its low 32", "32767*32767*4 # 0", 1, 4, 18, {}},
  });
}

// Results above 32767 give 0 and a message, while results below -32768 wrap silently: -40000 +
// 65536 = 25536. Literals are cut to 16 bits as they are read, so 32768 is already -32768 when the
// minus sign turns it into 32768, which is too large.
TEST(Getexpr, RangeWrapAndMessages) {
  ExpectExpressions({
      {"200*200 is too large", "200*200", 1, 0, 8, {kTooLarge}},
      {"32767 is the largest", "32767", 1, 32767, 6, {}},
      {"the literal 40000 wraps silently", "40000", 1, -25536, 6, {}},
      {"a negative result wraps", "-200*200", 1, 25536, 9, {}},
      {"-32768 from a sum", "-32767-1", 1, -32768, 9, {}},
      {"the literal 32768 wraps, then its negation is too large", "-32768", 1, 0, 7, {kTooLarge}},
      {"far below -2^31 wraps on", "-32767*32767*32767", 1, -32767, 19, {}},
      {"missing right operand", "2+", 1, 0, 3, {kIllegalBlank + "3"}},
      {"empty", "", 1, 0, 1, {kIllegalBlank + "1"}},
      {"a letter first", "X+1", 1, 0, 1, {kIllegalBlank + "1"}},
      {"a comma first", ",1", 1, 0, 1, {kIllegalBlank + "1"}},
      {"past the end of the text", "12", 3, 0, 3, {kIllegalBlank + "1"}},
      {"an illegal character ends just after the next one",
       "2+) 3",
       1,
       0,
       5,
       {"Illegal expression. ASC value of char = 41 pos 3"}},
      {"missing close parenthesis keeps the value", "(2+3", 1, 5, 5, {kNoClose}},
      {"two missing close parentheses", "((2", 1, 2, 4, {kNoClose, kNoClose}},
      {"an error leaves no tree",
       "(1+)",
       1,
       0,
       5,
       {"Illegal expression. ASC value of char = 41 pos 4", kNoClose}},
      {"division by zero", "5/0", 1, 0, 4, {"Division by zero"}},
      {"division by a zero expression", "5/(2-2)", 1, 0, 8, {"Division by zero"}},
      {"division by zero inside a sum", "1+5/0", 1, 0, 6, {"Division by zero"}},
      {"no division message when the parse failed", "5/0+", 1, 0, 5, {kIllegalBlank + "5"}},
  });
}

// A digit or close parenthesis that follows the expression is stepped over by one character,
// though it does not affect the value. A comma or a byte above 127 is not: the end position stays
// on it.
TEST(Getexpr, EndPositions) {
  ExpectExpressions({
      {"2 3: just after the 3", "2 3", 1, 2, 4, {}},
      {"2 3 4: just after the 3", "2 3 4", 1, 2, 4, {}},
      {"2 3 at a start of 3", "a,2 3", 3, 2, 6, {}},
      {"2)): just after the first )", "2))", 1, 2, 3, {}},
      {"1+1,2): at the comma", "1+1,2)", 1, 2, 4, {}},
      {"2): just after the )", "2)", 1, 2, 3, {}},
      {"trailing blanks are not part of it", "2   ,", 1, 2, 2, {}},
      {"a byte above 127 ends it", "2+3\xff", 1, 5, 4, {}},
  });
}

// Characters are not checked: a letter counts as its distance from 'A' plus 10, so "G" is 16 and
// "a" is 97 - 65 + 10 = 42.
TEST_F(ExpressionTest, HexToDecimal) {
  struct Case {
    const char* text;
    std::int16_t value;
  };
  const Case cases[] = {
      {"1F", 31}, {"FFFF", -1},    {"8000", -32768},  {"0", 0},
      {"", 0},    {"7FFF", 32767}, {"G", 16},         {"a", 42},
      {"10", 16}, {"1000", 4096},  {"12345", 0x2345},  // only the last four places count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexToDecimal(c.text), c.value);
  }
}

// The whole text must be a number from 0 to 32767. Anything else gives an empty string and the
// message, including 40000, which ConvertNumber would wrap without an error.
TEST_F(ExpressionTest, DecimalToHex) {
  struct Case {
    const char* text;
    const char* hex;
    bool message;
  };
  const Case cases[] = {
      {"255", "FF", false}, {"4096", "1000", false}, {"32767", "7FFF", false}, {"0", "0", false},
      {"1", "1", false},    {" +16", "10", false},   {"$FF", "FF", false},     {"abc", "", true},
      {"", "", true},       {"-1", "", true},        {"40000", "", true},      {"12)", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t.pc().crt.ClrScr();
    EXPECT_EQ(DecimalToHex(p, c.text), c.hex);
    EXPECT_EQ(WrittenLines(t), c.message ? Lines{"Syntax error in convert decimal"} : Lines{});
  }
}

}  // namespace
}  // namespace quorvel
