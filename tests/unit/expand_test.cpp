/*
 * Runs lines through ExpandText, which changes the text in place, and compares the result and the
 * messages on the screen. Most tests hand a list of cases to ExpectExpansions, after storing
 * whatever counters, memory or received bytes the cases read. Inserted text is normally searched
 * again for references, so results depend on the order of replacement and on the limits of 255
 * characters and 1000 references. Received text is the exception, and a line read from a file can
 * be one. The last tests build their own machines, for command files, other weekdays and the end
 * of the program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_file.h"
#include "expr/expand.h"
#include "expr/expression.h"
#include "serial/driver.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "support/written_lines.h"

namespace quorvel {
namespace {

using testing::TestMachine;
using testing::WrittenLines;
using Lines = std::vector<std::string>;

// The test machine's clock starts on Tuesday, 22 December 2026, at 10:00:00.
const std::string kDate = "12/22/26";
const std::string kTime = "10:00:00";

struct Variable {
  int number;
  std::string value;
};

// A case that leaves out lines expects a blank screen, so it fails on a message it did not ask
// for.
struct ExpandCase {
  const char* name;
  std::string text;
  std::string expanded;
  std::vector<Variable> variables = {};
  Lines lines = {};
};

class ExpandTest : public ::testing::Test {
 protected:
  ExpandTest() {
    t.pc().crt.ClrScr();
    for (auto& position : p.serial.ReceiveRing)
      position = ' ';
  }

  std::string Expand(const std::string& line) {
    Text text(line);
    ExpandText(p, text);
    return text.Str();
  }

  // Just the text variables and the screen are reset between cases. Counters, memory and the ring
  // keep what the test stored before its list.
  void ExpectExpansions(const std::vector<ExpandCase>& cases) {
    for (const ExpandCase& c : cases) {
      SCOPED_TRACE(c.name);
      for (Text& v : p.shared.TextVariables)
        v.Clear();
      for (const Variable& v : c.variables)
        p.shared.TextVariables[v.number] = v.value;
      t.pc().crt.ClrScr();
      EXPECT_EQ(Expand(c.text), c.expanded);
      EXPECT_EQ(WrittenLines(t), c.lines);
    }
  }

  TestMachine t;
  Program& p = t.program();
};

// A number is cut to 16 signed bits before it picks a variable: 65537 leaves 1, and 40000 becomes
// -25536, which names none. Where one marker follows another, the rest is expanded first: |%|%1
// turns into |%3 and then into ABC. A |$ met in such a nested pass becomes a marker that is still
// found afterwards, so it is expanded after VER but not at the top level or after ADDR.
TEST_F(ExpandTest, VariablesAndTheMarkers) {
  ExpectExpansions({
      {"no marker", "hello world", "hello world"},
      {"|$ comes out as a marker that is not expanded", "a|$1b", "a|%1b", {{1, "X"}}},
      {"every |$", "|$|$", "|%|%"},
      {"a variable", "say |%2!", "say WORLD!", {{2, "WORLD"}}},
      {"two digits", "|%12", "twelve", {{1, "one"}, {12, "twelve"}}},
      {"digits as far as they form a number", "|%1X", "oneX", {{1, "one"}}},
      {"%0", "[|%0]", "[zero]", {{0, "zero"}}},
      {"numbers above 31 give nothing", "[|%32][|%99]", "[][]", {{0, "zero"}}},
      {"a number cut to 16 bits", "[|%65537]", "[one]", {{1, "one"}}},
      {"a wrapped negative number gives nothing", "[|%40000]", "[]"},
      {"a marker at the end", "abc|%", "abc"},
      {"a marker and one | at the end", "x||%", "x|"},
      {"| not followed by %", "|%|x", "|x"},
      {"an unknown letter stays", "|%Z|%q", "Zq"},
      {"the marker before a blank", "|% 1", " 1", {{1, "one"}}},
      {"inserted text is searched again", "|%1", "deep", {{1, "|%2"}, {2, "deep"}}},
      {"two markers in a row: a variable number", "|%|%1", "ABC", {{1, "3"}, {3, "ABC"}}},
      {"two markers in a row: a built-in name", "|%|%1", kDate, {{1, "DATE"}}},
      {"a built-in name completed by a variable", "|%D|%1", kDate, {{1, "ATE"}}},
      {"|$ in a nested pass becomes a marker that is expanded", "|%VER|$1", "2.4B2X", {{1, "X"}}},
      {"|$ after A stays unexpanded", "|%ADDR|$1", "8192:   0|%1", {{1, "X"}}},
  });
}

// DECM reads hexadecimal into 16 signed bits, so FFFF gives -1. Without a ) its number is empty: 0
// comes out and 1F stays in the text. V takes the two characters after it whatever they are, while
// DAY ends after its three letters, so the S of DAYS stays.
TEST_F(ExpandTest, CountersAndDateTimeVersion) {
  p.shared.Counters[3] = -5;
  p.shared.Counters[31] = 32767;
  p.shared.Counters[0] = 12;
  ExpectExpansions({
      {"a negative counter", "|%C3", "-5"},
      {"C31", "(|%C31)", "(32767)"},
      {"the number may follow blanks", "|%C 0x", "12x"},
      {"counters above 31 give nothing", "[|%C32][|%C99]", "[][]"},
      {"negative counter numbers give nothing", "[|%C-1]", "[]"},
      {"DATE", "on |%DATE.", "on " + kDate + "."},
      {"TIME", "at |%TIME.", "at " + kTime + "."},
      {"DAY", "|%DAY", "Tuesday"},
      {"DAY with more letters", "|%DAYS", "TuesdayS"},
      {"D that names nothing stays", "|%Dx", "Dx"},
      {"T that names nothing stays", "|%T", "T"},
      {"DECM", "|%DECM(1F)", "31"},
      {"DECM of FFFF", "|%DECM(FFFF)+", "-1+"},
      {"DECM without )", "|%DECM(1F", "01F"},
      {"DECM of a variable's digits", "|%DECM(|%1)", "255", {{1, "FF"}}},
      {"VER", "|%VER!", "2.4B2!"},
      {"V and any two characters", "|%Vxy|", "2.4B2|"},
      {"V at the end", "|%V", "2.4B2"},
  });
}

// H and L skip a fixed count of characters without checking them. LENGTH is the place of the )
// less 1: ABC) gives 4 - 1 = 3 and ) alone gives 0. With no ) the place is 0 and the result -1.
TEST_F(ExpandTest, EnvironmentHexAndLength) {
  ExpectExpansions({
      {"a variable of the environment", "|%ENVR(PATH)!", "/usr/bin!"},
      {"an unset one", "[|%ENVR(NOTSET)]", "[]"},
      {"its name from a variable", "|%ENVR(|%1)", "/bin/sh", {{1, "COMSPEC"}}},
      {"HEX", "|%HEX(255)", "FF"},
      {"H and any three characters", "|%H##!4096) x", "1000 x"},
      {"HEX of a variable", "|%HEX(|%1)", "7FFF", {{1, "32767"}}},
      {"HEX of no number", "[|%HEX(abc)]", "[]", {}, {"Syntax error in convert decimal"}},
      {"HEX of a negative number", "[|%HEX(-1)]", "[]", {}, {"Syntax error in convert decimal"}},
      {"HEX without )", "[|%HEX(12", "[12", {}, {"Syntax error in convert decimal"}},
      {"LENGTH", "|%LENGTH(ABC)", "3"},
      {"L and any six characters", "|%L::::::ABC) x", "3 x"},
      {"LENGTH of nothing", "|%LENGTH()x", "0x"},
      {"LENGTH without )", "|%LENGTH(ABC", "-1ABC"},
      {"LENGTH of a variable", "|%LENGTH(|%1)", "5", {{1, "HELLO"}}},
  });
}

// COPY takes a quoted text, a start counted from 1 and a count, so 2,3 of HELLO is ELL. With 1+1
// and 1 AND 3 the start is 2 and the count 1, which gives E. After an argument that fails, the
// part not yet consumed, here ,2), stays in the line.
TEST_F(ExpandTest, CopyAndPosition) {
  ExpectExpansions({
      {"COPY", "|%COPY(\"HELLO\",2,3)", "ELL"},
      {"COPY keeps what follows its )", "|%COPY(\"HELLO\",2,3) NEXT", "ELL NEXT"},
      {"a start below 1 counts as 1", "|%COPY(\"HELLO\",0,2)", "HE"},
      {"a negative count gives nothing", "[|%COPY(\"HELLO\",4,-1)]", "[]"},
      {"cut at the end of the quoted text", "|%COPY(\"HELLO\",4,99)", "LO"},
      {"a start past the end", "[|%COPY(\"HELLO\",9,2)]", "[]"},
      {"expressions as arguments", "|%COPY(\"HELLO\",1+1,1 AND 3)!", "E!"},
      {"a variable's text", "|%COPY(\"|%1\",1,2)", "WO", {{1, "WORLD"}}},
      {"an expression error gives 0 and the steps go on",
       "[|%COPY(\"HELLO\",X,2)]",
       "[,2)]",
       {},
       {"Illegal expression. ASC value of char = 32 pos 1",
        "Illegal expression. ASC value of char = 32 pos 1"}},
      {"POS", "|%POS(\"LL\",HELLO)", "3"},
      {"POS of a text at the end", "|%POS(\"LO\",HELLO)", "4"},
      {"POS keeps what follows its )", "|%POS(\"H\",HELLO) NEXT", "1 NEXT"},
      {"a text that does not occur", "|%POS(\"XY\",HELLO)", "0"},
      {"an empty text is found at 1", "|%POS(\"\",HELLO)", "1"},
      {"searching a variable", "|%POS(\"R\",|%1)", "3", {{1, "WORLD"}}},
      {"C that is COPY's start is no counter", "|%COPY(\"C5\",1,1)", "C"},
  });
}

TEST_F(ExpandTest, MemoryPortsAndTheTextVariablesAddress) {
  pc::Memory& memory = t.machine().memory;
  // In the decimal numbers of the cases this is segment 12288, offset 16.
  memory.Write(0x3000, 0x0010, 42);
  // Read by MEM(-1,16): the segment is 0xFFFF, and 0xFFFF0 + 16 is 0x100000, which wraps to
  // address 0 with 20 address bits.
  memory.Write(0x0000, 0x0000, 7);
  const std::string mask = std::to_string(t.machine().In(0x21));
  // The variables lie 256 bytes apart from 8192:0, a length byte and then the characters. Variable
  // 1 has its length at 256 and its H (72) at 257; variable 31 starts at 31 * 256 = 7936, so its X
  // (88) is at 7937. MEM swallows one blank after its ), which is why two are written between the
  // references.
  ExpectExpansions({
      {"MEM takes the blank after its )", "|%MEM(12288,16) NEXT", "42NEXT"},
      {"M and any three characters", "|%M...12288,16)xNEXT", "42NEXT"},
      {"segment and offset are unsigned", "|%MEM(-1,16)", "7"},
      {"expressions as arguments", "|%MEM(12288,2*8)", "42"},
      {"PORT takes the blank after its )", "|%PORT(33) NEXT", mask + "NEXT"},
      {"P that is not PORT: no quote means an empty text", "|%PxRT(33)", "1"},
      {"ADDR", "|%ADDR", "8192:   0"},
      {"A and any three characters", "[|%A123]", "[8192:   0]"},
      {"the variables' length bytes", "|%MEM(8192,0)  |%MEM(8192,256)", "0 5", {{1, "HELLO"}}},
      {"the variables' characters",
       "|%MEM(8192,257)  |%MEM(8192,7937)",
       "72 88",
       {{1, "HELLO"}, {31, "XYZ"}}},
  });
}

TEST_F(ExpandTest, ReceivedText) {
  // "HELLO" stored last, across the end of the ring; bit 7 is cleared on the way out.
  const std::string hello = "HELLO";
  for (std::size_t i = 0; i < hello.size(); ++i) {
    // H and E take the last two places of the ring and L, L and O the places 0 to 2, so a RingHead
    // of 3 is the place after the newest byte.
    std::size_t at = (serial::kRingSize - 2 + i) % serial::kRingSize;
    p.serial.ReceiveRing[at] = static_cast<std::uint8_t>(hello[i] | (i == 4 ? 0x80 : 0));
  }
  p.serial.RingHead = 3;
  p.serial.ReceiveRing[3 + serial::kRingSize - 200] = '<';  // the oldest of the 200
  p.serial.ReceiveRing[3 + serial::kRingSize - 201] = '!';  // one before it
  // The 200 newest bytes: '<', 194 blanks and the 5 of HELLO. The '!' one place older must stay
  // out.
  const std::string received = std::string(1, '<').append(194, ' ') + hello;
  ExpectExpansions({
      {"BUFFER", "|%BUFFER", received},
      {"B and any five characters", "<|%B12345>", "<" + received + ">"},
      {"cut at 255", std::string(100, '-') + "|%BUFFER",
       std::string(100, '-') + received.substr(0, 155)},
  });
}

TEST_F(ExpandTest, MarkersInReceivedTextAreNotExpanded) {
  const std::string remote = "|%CX |%E(HOME) |%1";
  p.serial.RingHead = static_cast<std::uint16_t>(remote.size());
  for (std::size_t i = 0; i < remote.size(); ++i)
    p.serial.ReceiveRing[i] = static_cast<std::uint8_t>(remote[i]);
  p.shared.TextVariables[1] = "secret";
  std::string expanded = Expand("|%BUFFER");
  EXPECT_EQ(expanded.substr(expanded.size() - remote.size()), remote)
      << "no counter stop, no environment, no variable";
}

TEST_F(ExpandTest, TheInfileLine) {
  // What stands before READLN decides: after VER the line read goes through a nested pass and is
  // searched again; after ADDR, or as the first reference, it is not.
  p.script.InFileLine = "got |%1 here";
  ExpectExpansions({
      {"its markers stay when it is the first reference",
       "[|%READLN)]",
       "[got |%1 here]",
       {{1, "X"}}},
      {"and after A or B", "|%ADDR |%READLN", "8192:   0 got |%1 here", {{1, "X"}}},
      {"inside an earlier reference they are expanded",
       "|%VER |%READLN",
       "2.4B2 got X here",
       {{1, "X"}}},
  });
}

TEST_F(ExpandTest, TheResultIsCutAt255) {
  ExpectExpansions({
      {"two long values", "|%1|%1", std::string(255, 'x'), {{1, std::string(200, 'x')}}},
      {"a value near the end",
       std::string(250, '.') + "|%2",
       std::string(250, '.') + "WORLD",
       {{2, "WORLD!!"}}},
      {"the text after a reference is pushed out",
       "|%1tail",
       std::string(255, 'x'),
       {{1, std::string(255, 'x')}}},
  });
}

TEST_F(ExpandTest, AValueThatRefersToItselfStopsWithOneLine) {
  const std::string report =
      "Expansion stopped after 1000 references (does a value refer to itself?)";
  // The growing loop adds one a per turn, so after 255 turns the cut removes its marker, well
  // before 1000 references, and no line is written.
  ExpectExpansions({
      {"%1 holding |%1", "|%1", "|%1", {{1, "|%1"}}, {report}},
      {"two variables in a circle", "|%1", "|%1", {{1, "|%2"}, {2, "|%1"}}, {report}},
      {"a loop that grows ends where the cut takes its marker, and the text keeps 255",
       "|%1",
       std::string(255, 'a'),
       {{1, "a|%1"}}},
  });
  // A loop that nests one pass deeper with every turn is stopped by the same count.
  for (Text& v : p.shared.TextVariables)
    v.Clear();
  p.shared.TextVariables[1] = "|%|%1";
  t.pc().crt.ClrScr();
  Text text("|%1");
  ExpandText(p, text);
  EXPECT_EQ(WrittenLines(t), Lines{report});
  EXPECT_NE(text.Pos("|%"), 0u) << "the text is left as far as it got";
}

TEST_F(ExpandTest, ManyReferencesOfAnOrdinaryLineAreNotStopped) {
  std::string line;
  // 85 markers of three characters fill the line to exactly 255. Each goes through |%2 and |%3 to
  // ab, so 3 * 85 = 255 references are replaced, well under the limit of 1000.
  for (int i = 0; i < 85; ++i)
    line += "|%1";  // 255 characters, each inserting three more
  p.shared.TextVariables[1] = "|%2";
  p.shared.TextVariables[2] = "|%3";
  p.shared.TextVariables[3] = "ab";
  std::string expected;
  for (int i = 0; i < 85; ++i)
    expected += "ab";
  EXPECT_EQ(Expand(line), expected);
  EXPECT_TRUE(WrittenLines(t).empty());
}

TEST(ExpandInCommandFiles, EachLineIsExpandedWhenTheReaderAsks) {
  testing::InTempDir dir;
  dir.Write("x.cmd", "say |%2 on |%DAY\r\nkeep |$2\r\nraw |%2\r\n");
  TestMachine t;
  Program& p = t.program();
  // The word after the file name becomes variable 2, which the first line of the file shows.
  Text line = "x.cmd hello";
  OpenCommandFile(p, false, line);
  char ch = ' ';
  Text text;
  CommandFileGet(p, true, false, ch, text);
  EXPECT_EQ(text, "say HELLO on Tuesday");
  CommandFileGet(p, true, false, ch, text);
  EXPECT_EQ(text, "keep |%2");
  CommandFileGet(p, false, false, ch, text);
  EXPECT_EQ(text, "raw |%2");
}

TEST(DayNameOfTheWeek, SundayIsDayZero) {
  const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                         "Thursday", "Friday", "Saturday"};
  for (int day = 0; day < 7; ++day) {
    SCOPED_TRACE(day);
    testing::TestMachineOptions options;
    // Date and weekday move together so that they agree: day 2 is the 22nd, a Tuesday.
    options.start.day = 20 + day;  // 20 December 2026 is a Sunday
    options.start.dayOfWeek = day;
    TestMachine t(options);
    EXPECT_EQ(DayName(t.program()), names[day]);
  }
}

TEST(ExpandStop, ACounterWithoutANumberEndsTheProgramWithThePortGivenBack) {
  // COPX starts like COPY but is not it, so it is read as a counter without a number.
  for (const char* line : {"|%CX", "|%C", "x|%COPX"}) {
    SCOPED_TRACE(line);
    TestMachine t;
    Program& p = t.program();
    t.pc().crt.ClrScr();
    // Taken before InstallPort, so the last check shows that the vector is put back although the
    // program ends in the middle of a line.
    const pc::FarPointer original = t.machine().ReadVector(0x0C);
    InstallPort(p);
    Text text(line);
    try {
      ExpandText(p, text);
      ADD_FAILURE() << "the program went on";
    } catch (const pc::ProcessExit& exit) {
      EXPECT_EQ(exit.Status(), kNoNumberExitStatus);
    }
    // The report shows the line without its marker: x|%COPX gives xCOPX.
    std::string rest = std::string(line).substr(std::string(line).find('%') + 1);
    std::string before = std::string(line).substr(0, std::string(line).find('|'));
    EXPECT_EQ(WrittenLines(t),
              Lines{"Invalid expression - GETINT. Line = (" + before + rest + ")"});
    EXPECT_EQ(t.machine().ReadVector(0x0C), original);
  }
}

}  // namespace
}  // namespace quorvel
