/*
 * Checks how command files are read, first as bare lines and then as a running script. The line
 * tests prime a BlockReader with one block and pull lines until the end is reported, looking at
 * line ends, end marks and the length limit. The fixture tests open a file through its opening
 * line, whose words fill the numbered text variables, and then draw single commands or whole lines
 * from it. They also cover switching to another file, and the return to the keyboard when a file
 * ends or cannot be found.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_file.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

// Every line the block reader gives for the file's bytes, and whether the end was seen.
std::vector<std::string> Lines(TestMachine& t, const std::string& bytes, bool& ended) {
  InTempDir dir;
  dir.Write("f.cmd", bytes);
  BlockReader reader;
  // Written in lower case and opened in upper case, so this also relies on file lookup ignoring
  // case.
  EXPECT_EQ(t.pc().dos.OpenRead("F.CMD", reader.file), 0);
  // The first block has to be loaded before the first line is asked for.
  ReadCommandBlock(reader);
  std::vector<std::string> lines;
  ended = false;
  // The line is stored even on the call that sets ended, so the expected lists show that the end
  // arrives together with the last line and not as an extra empty one. The guard stops a reader
  // that never reports the end after 1000 lines.
  for (int guard = 0; guard < 1000 && !ended; ++guard) {
    Text line;
    ReadCommandLine(line, reader, ended);
    lines.push_back(line.Str());
  }
  return lines;
}

TEST(CommandFileLines, BlockBoundariesAndEndMarks) {
  const std::string a200(200, 'a');
  const std::string b126(126, 'b');
  const std::string c127(127, 'c');
  const std::string d300(300, 'd');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // The block cases put a line end on the 128-byte edge: 126 b's and an x make 127 bytes, so the
  // CR is the 128th and its LF opens the next block, where it must not count as another empty
  // line. The NUL case gives its length, 11, because a plain literal would stop at the NUL. In the
  // mixed case the LF ends "d" and the CR after it ends an empty line, since only CR followed by
  // LF is a pair.
  const Case cases[] = {
      {"CR LF lines", "B2\r\nV\r\n", {"B2", "V"}},
      {"LF lines", "one\ntwo\n", {"one", "two"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"Ctrl-Z ends", "one\r\n\x1atwo\r\n", {"one"}},
      {"NUL ends", std::string("one\r\n\0two\r\n", 11), {"one"}},
      {"a 200-character line across a block", a200 + "\r\nnext\r\n", {a200, "next"}},
      {"CR as the 128th byte", b126 + "x\r\nnext\r\n", {b126 + "x", "next"}},
      {"LF as the 128th byte", c127 + "\nnext\n", {c127, "next"}},
      {"cut to 255", d300 + "\r\nz\r\n", {std::string(255, 'd'), "z"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"ends exactly at a block", std::string(126, 'e') + "\r\n", {std::string(126, 'e')}},
      // CR, LF and CR LF each end a line, and a lone CR takes nothing after it.
      {"CR lines", "alpha\rbeta\rgamma\r", {"alpha", "beta", "gamma"}},
      {"mixed line ends", "a\r\nb\nc\rd\n\re", {"a", "b", "c", "d", "", "e"}},
      {"CR CR is an empty line", "a\r\rb", {"a", "", "b"}},
      {"a lone CR as the 128th byte", b126 + "x\rnext\r", {b126 + "x", "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    bool ended = false;
    EXPECT_EQ(Lines(t, c.bytes, ended), c.lines);
    EXPECT_TRUE(ended);
  }
}

// At 128 bytes a block the long line covers over 39,000 blocks, so a reader that called itself for
// each one could run out of stack. The excess past 255 characters is skipped up to the LF, which
// is why "last" is still a line of its own.
TEST(CommandFileLines, AHugeLineCostsNoStack) {
  TestMachine t;
  bool ended = false;
  auto lines = Lines(t, std::string(5'000'000, 'x') + "\nlast\n", ended);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], "last");
}

class CommandFileTest : public ::testing::Test {
 protected:
  // Opens the command file as the line "name words..." would.
  void Open(const std::string& opening) {
    Text line;
    line = opening;
    OpenCommandFile(p, false, line);
  }

  // The program's next command character from its command file.
  char NextCommand() {
    // Starts as a space, so a read that picks no command is seen as ' '.
    char ch = ' ';
    Text unused;
    CommandFileGet(p, true, true, ch, unused);
    return ch;
  }

  InTempDir dir;
  // Declared after dir, so the machine goes before the directory its files are in, and before p,
  // which refers into it.
  TestMachine t;
  Program& p = t.program();
};

// Words count from 1, the file's own name being the first. Leading and doubled spaces make no
// empty words, so "two" lands in variable 3.
TEST_F(CommandFileTest, TheOpeningLineIsSplitIntoUpperCaseWords) {
  dir.Write("next.cmd", "T\r\n");
  for (int i = 0; i < kTextVariableCount; ++i)
    p.shared.TextVariables[i] = "old";
  Open("  next.cmd one  two");
  auto& v = p.shared.TextVariables;
  EXPECT_EQ(v[1].View(), "NEXT.CMD");
  EXPECT_EQ(v[2].View(), "ONE");
  EXPECT_EQ(v[3].View(), "TWO");
  EXPECT_EQ(v[4].View(), "old") << "variables after the last word keep their values";
  EXPECT_TRUE(p.flags.CommandFileActive);
  EXPECT_TRUE(p.flags.DisplayOn);
  EXPECT_EQ(NextCommand(), 'T') << "the first line is read again from the start";
}

TEST_F(CommandFileTest, ATrailingSpaceGivesAnEmptyLastWordAndWordsPast31AreDropped) {
  dir.Write("n.cmd", "T\r\n");
  Open("n.cmd a ");
  EXPECT_EQ(p.shared.TextVariables[2].View(), "A");
  EXPECT_EQ(p.shared.TextVariables[3].View(), "");
  // The line comes to 153 characters, well under 255, so W32 to W40 are lost to the limit on words
  // and not to the line being cut.
  std::string many = "n.cmd";
  for (int i = 2; i <= 40; ++i)
    many += " w" + std::to_string(i);
  Open(many);
  EXPECT_EQ(p.shared.TextVariables[31].View(), "W31");
  EXPECT_EQ(p.shared.TextVariables[0].View(), "") << "%0 is never a word";
}

// Opening the file already looks at its first letter: a Z turns the display off and is skipped, so
// the first command is T. The T uses up its line, and the whole-line read therefore moves on to
// "V".
TEST_F(CommandFileTest, AFirstZRunsQuietlyWithTheZConsumed) {
  dir.Write("q.cmd", "ZT\r\nV\r\n");
  Open("q.cmd");
  EXPECT_FALSE(p.flags.DisplayOn);
  char ch = ' ';
  Text rest;
  CommandFileGet(p, true, true, ch, rest);
  EXPECT_EQ(ch, 'T');
  CommandFileGet(p, true, false, ch, rest);
  EXPECT_EQ(rest.View(), "V") << "a whole-line read takes the next line when nothing is left";
}

TEST_F(CommandFileTest, ALetterThatCameFromTheLinePicksNothing) {
  // A line |%5 after a script stored the remote's answer in %5: its letters choose no menu
  // command and answer no question, while a whole-line answer still gets the text.
  dir.Write("r.cmd", "|%5\r\n|%5\r\nT\r\n");
  Open("r.cmd");
  Text answer = "UY";
  answer.MarkReceived();
  p.shared.TextVariables[5] = answer;
  // The first line becomes "UY", and each of its letters uses up one read and gives a space. The
  // second line is then untouched for the whole-line read below.
  EXPECT_EQ(NextCommand(), ' ');
  EXPECT_EQ(NextCommand(), ' ');
  char ch = ' ';
  Text line;
  CommandFileGet(p, true, false, ch, line);
  EXPECT_EQ(line.View(), "UY");
  EXPECT_TRUE(line.AnyReceived());
  EXPECT_EQ(NextCommand(), 'T') << "the file's own letters still count";
}

// The display is switched off by hand after opening, to show that reaching the end turns it on
// again. The read that finds the end closes the file and writes neither the character nor the
// text, so callers must set both beforehand.
TEST_F(CommandFileTest, TheEndHandsBackTheKeyboardAndLeavesTheCallersValues) {
  dir.Write("e.cmd", "X\r\n");
  Open("e.cmd");
  p.flags.DisplayOn = false;
  char ch = ' ';
  Text text = "before";
  CommandFileGet(p, true, true, ch, text);
  EXPECT_EQ(ch, 'X');
  ch = '?';
  CommandFileGet(p, true, true, ch, text);
  EXPECT_EQ(ch, '?');
  EXPECT_EQ(text.View(), "before");
  EXPECT_FALSE(p.flags.CommandFileActive);
  EXPECT_TRUE(p.flags.DisplayOn);
  EXPECT_FALSE(p.commandFile.reader.file.IsOpen());
}

// The line after the X is taken as a new opening line, words included. The V left in first.cmd is
// never run, because the next command already comes from second.cmd.
TEST_F(CommandFileTest, XSwitchesToTheFileNamedOnTheNextLine) {
  dir.Write("first.cmd", "TX\r\nsecond.cmd one two\r\nV\r\n");
  dir.Write("second.cmd", "B\r\n");
  Open("first.cmd");
  EXPECT_EQ(NextCommand(), 'T');
  EXPECT_EQ(NextCommand(), 'X');
  StartOrSwitchCommandFile(p);
  EXPECT_EQ(p.shared.TextVariables[1].View(), "SECOND.CMD");
  EXPECT_EQ(p.shared.TextVariables[3].View(), "TWO");
  EXPECT_EQ(NextCommand(), 'B');
}

// With no line left after the X, the name is asked for at the prompt, and the typed line is split
// into words just as one from a file.
TEST_F(CommandFileTest, XAfterTheFileEndedAsksTheKeyboardForTheName) {
  dir.Write("only.cmd", "X\r\n");
  dir.Write("typed.cmd", "V\r\n");
  Open("only.cmd");
  ASSERT_EQ(NextCommand(), 'X');
  t.Type("typed.cmd\r");
  StartOrSwitchCommandFile(p);
  EXPECT_TRUE(p.flags.CommandFileActive);
  EXPECT_EQ(p.shared.TextVariables[1].View(), "TYPED.CMD");
  EXPECT_EQ(t.Row(12).substr(9, 18), "Enter file name : ");
}

// The wait is measured on the machine's own clock, so it can be compared exactly.
TEST_F(CommandFileTest, AMissingFileIsReportedForOneSecond) {
  auto before = t.clock().SteadyMs();
  Open("gone.cmd");
  EXPECT_FALSE(p.flags.CommandFileActive);
  EXPECT_EQ(t.Row(20).substr(19, 23), "FileGONE.CMD not found ");
  EXPECT_EQ(t.clock().SteadyMs() - before, 1000u);
}

}  // namespace
}  // namespace quorvel
