// Script lines: the keyword lookup, the line kinds, text items and comma pairs, data blocks,
// and the ASCII send that runs a file or an inline text through the engine.
#include <gtest/gtest.h>

#include <string>

#include "script/keywords.h"
#include "script/line_processing.h"
#include "script_machine.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// Each keyword is tried bare, with arguments after a blank, and run straight into other letters,
// because a script may write SENDNR without a blank. All three forms must give the entry's own
// number, so an entry that is also the start of a longer keyword must not lose its lines to that
// one.
TEST(KeywordLookup, EveryKeywordIsFoundWithinNineProbes) {
  for (const Keyword& entry : KeywordTable) {
    for (const std::string& line : {std::string(entry.word), std::string(entry.word) + " 1,2",
                                    std::string(entry.word) + "XYZ"}) {
      SCOPED_TRACE(line);
      int probes = 0;
      const Keyword* found = LookupKeyword(line, &probes);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->number, entry.number);
      EXPECT_LE(probes, 9);
    }
  }
}

// GOTO X and GOTOXY 1,1 are two different commands, while GOTOX is none, so a matching start is
// not enough for every word. SETTINGS is found all the same, and the one entry listed here with
// its bar is |LABEL.
TEST(KeywordLookup, NearMissesAndTheProbeRule) {
  struct Case {
    const char* line;
    int number;  // 0: no command
    int probes;  // 0: not checked
  };
  const Case cases[] = {
      {"INC C1", 21, 1},  // the search starts at entry 21
      {"SETTINGS", 37, 0},  {"GOTO X", 17, 0},   {"GOTOX", 0, 0},   {"GOTOXY 1,1", 18, 0},
      {"send \"x\"", 0, 0}, {"ENDIF", 0, 0},     {"ENDCASE", 0, 0}, {"NODATA", 0, 0},
      {"NO DATA", 28, 0},   {"|LABEL X", 43, 0}, {"", 0, 0},        {"~~~~", 0, 0},
      {"AAAA", 0, 0},       {"BEE", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    int probes = 0;
    const Keyword* found = LookupKeyword(c.line, &probes);
    // A null result counts as 0, so hits and misses share one comparison; this holds only while no
    // keyword has the number 0.
    EXPECT_EQ(found ? found->number : 0, c.number);
    EXPECT_LE(probes, 9);
    if (c.probes) {
      EXPECT_EQ(probes, c.probes);
    }
  }
}

TEST(ScriptItems, BuildTextValue) {
  struct Case {
    const char* items;
    std::string value;
  };
  // Numbers become single characters and quoted text is copied, blanks included. 321 gives A
  // because 321 - 256 = 65. An unterminated quote adds nothing, but the items before it are kept.
  const Case cases[] = {
      {"\"AT\" 13 10", "AT\r\n"},
      {"13,10", "\r\n"},
      {"\"ATZ\" 13", "ATZ\r"},
      {"  \"A\"\"B\"", "AB"},
      {"\"one two\" 65", "one twoA"},
      {"\"unterminated", ""},
      {"\"x\" \"unterminated", "x"},
      {"321", "A"},  // the low 8 bits
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    testing::TestMachine t;
    // The same field is input and result: the items are replaced by the value they build.
    t.program().console.CurrentLine = c.items;
    BuildTextValue(t.program());
    EXPECT_EQ(t.program().console.CurrentLine.Str(), c.value);
  }
}

TEST(ScriptItems, ParseCommaPair) {
  struct Case {
    const char* line;
    bool ok;
    std::int16_t first, second;
    const char* rest;
  };
  // Whatever stands before the first comma is skipped, so x,10, 5,R,rest gives 10 and 5 and leaves
  // R,rest. In 123456 the sixth digit is dropped, and the second number is still read after the
  // next comma.
  const Case cases[] = {
      {",10,5", true, 10, 5, ""},
      {"x,10, 5,R,rest", true, 10, 5, "R,rest"},
      {",$1F,-2", true, 31, -2, ""},
      {",123456,1", true, 12345, 1, ""},  // a field is five characters
      {",10,A", false, 10, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The failing row puts up a message that waits for a key, and ScriptMachine presses it from
    // its tick hook.
    ScriptMachine s;
    s.p.console.CurrentLine = c.line;
    std::int16_t a = 0, b = 0;
    EXPECT_EQ(ParseCommaPair(s.p, a, b), c.ok);
    // The numbers of a failing row are not compared, so nothing here fixes what a and b hold after
    // a syntax error.
    if (c.ok) {
      EXPECT_EQ(a, c.first);
      EXPECT_EQ(b, c.second);
      EXPECT_EQ(s.p.console.CurrentLine.Str(), c.rest);
    } else {
      ASSERT_EQ(s.messages.size(), 1u);
      EXPECT_EQ(s.messages[0], "Syntax error. \"\"");
      EXPECT_FALSE(s.p.flags.TimeoutFlag) << "message 5 does not end the run";
    }
  }
}

TEST(SkipPast, SeparatorOrCount) {
  struct Case {
    const char* line;
    char separator;
    int count;
    const char* rest;
  };
  // With count 0 the line is cut after the first separator, or left whole if there is none. A
  // count above 0 that runs past the end empties the line instead, and a negative one changes
  // nothing.
  const Case cases[] = {
      {"GET 3 %1", '%', 0, "1"},    {"no separator", ',', 0, "no separator"},
      {"abc   def", ' ', 3, "def"}, {"ab", ' ', 5, ""},
      {"ab", ' ', -1, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::TestMachine t;
    t.program().console.CurrentLine = c.line;
    SkipPast(t.program(), c.separator, c.count);
    EXPECT_EQ(t.program().console.CurrentLine.Str(), c.rest);
  }
}

// What a script file sends to the remote: its line kinds, data blocks and NO DATA.
TEST(ScriptFile, LineKinds) {
  struct Case {
    const char* name;
    // A std::string rather than a plain pointer, so that a script can hold a NUL and keep the text
    // behind it.
    std::string script;
    std::string sent;
  };
  // A file that runs to its end gets one more CR LF, except after NO DATA or EXIT. In the SEND
  // case the output is AT, then ATZ CR and a line end, then the CR LF from 13,10 and its line end,
  // then that final one. The Ctrl-Z literal is split because B is a hex digit and would join the
  // escape.
  const Case cases[] = {
      {"data lines, and a bare CR LF after the last", "one\r\ntwo\r\n", "one\r\ntwo\r\n\r\n"},
      {"LF lines and no final line end", "one\ntwo", "one\r\ntwo\r\n\r\n"},
      {"CR lines", "alpha\rbeta\rgamma\r", "alpha\r\nbeta\r\ngamma\r\n\r\n"},
      {"mixed line ends", "a\r\nb\nc\rd", "a\r\nb\r\nc\r\nd\r\n\r\n"},
      {"an empty file: an empty line, then the one after the last", "", "\r\n\r\n"},
      {"ZSI is never sent; ZSI and a blank is", "ZSI\nZSI \n", "ZSI \r\n\r\n"},
      {"a blank before the bar makes data", " |SEND \"x\"\n", " |SEND \"x\"\r\n\r\n"},
      {"blanks after the bar", "|  SEND \"x\"\n", "x\r\n\r\n"},
      {"lower case is no command", "|send \"x\"\n", "\r\n"},
      {"comments, a bare bar, words that are no keyword", "|* note\n|\n|ENDIF\n|GOTOX\n", "\r\n"},
      {"a keyword running into its text", "|SENDNR \"x\"\n", "x\r\n"},
      {"{ sets the prompt, and alone switches it off", "{\nA\n", "A\r\n\r\n"},
      {"NUL ends the file", std::string("A\n\0B\n", 5), "A\r\n\r\n"},
      {"Ctrl-Z ends the file",
       "A\n\x1a"
       "B\n",
       "A\r\n\r\n"},
      {"a long line is cut to 255", std::string(300, 'x') + "\n",
       std::string(255, 'x') + "\r\n\r\n"},
      {"NO DATA: every line a command, and no final CR LF",
       "|NO DATA\nSEND \"a\"\n|SEND \"b\"\n{x\nplain\n", "a\r\nb\r\n"},
      {"BEGDATA sends its lines as they stand", "|BEGDATA\n|EXIT\n|%1\nEND\nxENDDATAx\nB\n",
       "|EXIT\r\n|%1\r\nEND\r\nB\r\n\r\n"},
      {"BEGDATA to the end of the file", "|BEGDATA\nA\n", "A\r\n\r\n"},
      {"SEND and SEND NR", "|SEND NR \"AT\"\n|SEND \"ATZ\" 13\n|SEND 13,10\n",
       "ATATZ\r\r\n\r\n\r\n\r\n"},
      {"EXIT ends the run at once", "A\n|EXIT\nB\n", "A\r\n"},
      {"commands that send nothing", "|SET %1=x\n|BEEP\n|CLS\nA\n", "A\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    EXPECT_EQ(s.RunFile(c.script), c.sent);
    EXPECT_FALSE(s.p.console.AnswerLine.Empty());
    EXPECT_FALSE(s.p.flags.TimeoutFlag);
  }
}

// Variable 3 holds a whole command, and its line runs as one because the kind is decided after
// expansion. Text that came from the remote is marked and does not become a command this way.
TEST(ScriptFile, LinesAreExpandedBeforeTheyAreTold) {
  ScriptMachine s;
  s.p.shared.TextVariables[2] = "secret";
  s.p.shared.TextVariables[3] = "|SEND \"cmd\"";
  EXPECT_EQ(s.RunFile("|%2\n|%3\n"), "secret\r\ncmd\r\n\r\n");
}

TEST(ScriptFile, CapturedLinesGoIntoTheSaveFile) {
  ScriptMachine s;
  ASSERT_EQ(s.p.pc.dos.Create("cap.txt", s.p.files.SaveFile), 0);
  s.p.flags.CaptureOn = true;
  s.RunFile("A\n|SEND NR \"B\"\nC\n");
  // Closed before it is read back, so the comparison does not depend on output still held in a
  // buffer.
  s.p.files.SaveFile.Close();
  EXPECT_EQ(s.dir.Read("cap.txt"), "A\r\nBC\r\n\r\n");
}

TEST(ScriptFile, AMessageAboveNineEndsTheRun) {
  ScriptMachine s;
  EXPECT_EQ(s.RunFile("A\n|RETURN\nB\n"), "A\r\n");
  EXPECT_EQ(s.messages, std::vector<std::string>{"RETURN without a GOSUB."});
  EXPECT_FALSE(s.p.flags.TimeoutFlag) << "the loop took the flag";
  EXPECT_TRUE(s.p.console.CurrentLine.Empty());
}

TEST(ScriptFile, AFileThatCannotBeRead) {
  ScriptMachine s;
  s.dir.Write("s.txt", "A\n");
  std::filesystem::permissions(s.dir.Path() / "s.txt", std::filesystem::perms::none);
  if (std::FILE* f = std::fopen("s.txt", "r")) {  // root reads anything
    std::fclose(f);
    GTEST_SKIP() << "the file is readable to this user";
  }
  // RunFile would write s.txt again, so its remaining steps are done by hand.
  s.p.console.AnswerLine = "s.txt";
  AsciiSend(s.p, false);
  EXPECT_TRUE(s.m.ScreenHas("Cannot open s.txt"));
  // Here the flag stays set for the caller, unlike after a message that ends a running script.
  EXPECT_TRUE(s.p.flags.TimeoutFlag);
  EXPECT_EQ(s.Sent(), "");
}

// Through the send menu from a command file: a file with type Y, and an inline script that
// ends at its |EOF line, after which the command file goes on.
TEST(AsciiSend, FromTheSendMenu) {
  ScriptMachine s;
  s.dir.Write("up.txt", "first\r\n|SEND \"second\"\r\n");
  const std::string sent = s.RunCommandFile(
      "SYup.txt\r\n"
      "SI\r\n"
      "inline %1\r\n"
      "|SEND \"|%1\"\r\n"
      "|EOF and more\r\n"
      "V\r\n");
  // The inline text has no bar before its %1, so it goes out unchanged, while |%1 gives the
  // command file's own name in capitals. Only the file from SY adds the empty line.
  EXPECT_EQ(sent, "first\r\nsecond\r\n\r\ninline %1\r\nRUN.CMD\r\n");
  EXPECT_TRUE(s.p.flags.ViewFlag) << "the V after |EOF was taken";
  EXPECT_FALSE(s.p.flags.CommandFileActive);
}

// The lines left after EXIT or a failed RETURN must be skipped up to |EOF, or the menu would take
// B and C as its own commands.
TEST(AsciiSend, AnInlineScriptThatStopsEarlySkipsToItsEof) {
  ScriptMachine s;
  const std::string sent = s.RunCommandFile(
      "SI\r\n"
      "A\r\n"
      "|EXIT\r\n"
      "B\r\n"
      "|EOF\r\n"
      "SI\r\n"
      "|RETURN\r\n"
      "C\r\n"
      "|EOF\r\n"
      "V\r\n");
  EXPECT_EQ(sent, "A\r\n");
  EXPECT_TRUE(s.p.flags.ViewFlag);
}

TEST(AsciiSend, TheOperatorsAbortEndsTheRun) {
  ScriptMachine s;
  // The key is queued before the run starts, so the abort comes before the first line and even the
  // final CR LF is not sent.
  s.m.machine().keyboard.PushText("\x01");
  EXPECT_EQ(s.RunFile("A\nB\n"), "");
  EXPECT_FALSE(s.p.flags.TimeoutFlag);
}

// Bars and references go out as they stand, and EXIT stops nothing, but the ZSI line is still
// dropped. The variable is filled so that an expansion would show.
TEST(AsciiSend, InHostModeTheCallersFileIsOnlyText) {
  ScriptMachine s;
  s.p.shared.TextVariables[1] = "secret";
  s.p.flags.HostModeActive = true;
  EXPECT_EQ(s.RunFile("|SEND \"x\"\n|%1\nZSI\n|EXIT\n"), "|SEND \"x\"\r\n|%1\r\n|EXIT\r\n\r\n");
}

TEST(AsciiSend, TypeYAtTheMenuSendsTheFile) {
  ScriptMachine s;
  s.dir.Write("up.txt", "hello\n");
  // The keys are queued first because the menu reads them as it runs: a small y, stored as Y, then
  // the file name ended by CR.
  s.m.machine().keyboard.PushText("yup.txt\r");
  SendMenu(s.p);
  EXPECT_EQ(s.Sent(), "hello\r\n\r\n");
  EXPECT_EQ(s.p.shared.TransferType, 'Y');
}

}  // namespace
}  // namespace quorvel
