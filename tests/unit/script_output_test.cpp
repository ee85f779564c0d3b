// The script's output and files: ECHO and the trace, WRITE and the "~" and "\" lines, CLS,
// BEEP, GOTOXY, INFILE with IF EOF, and HANGUP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// Row n of the screen without its trailing blanks.
std::string Row(ScriptMachine& s, int n) {
  // The row is read from the virtual machine's video memory, so the tests see what is really on
  // the screen and not what was passed to a write routine.
  std::string row = ui::ScreenRow(s.m.machine().memory, n);
  // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
  // erased and "" comes back.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST(ScriptOutput, EchoAndEchoNr) {
  ScriptMachine s;
  s.RunFile(
      "|ECHONR Hello\n"
      "|ECHONR  World\n"  // the blank after NR is cut, a second one is text
      "|ECHO\n"           // ends the line: ECHO alone writes an empty line
      "|ECHO NR x\n"      // with a blank before NR it is text, with a line end
      "|ECHO  two\n"
      "|ECHO ON \n");  // not exactly ON: text
  // ECHONR leaves the cursor behind its text, so both pieces share row 1 until the bare ECHO ends
  // that line; the next ECHO therefore starts on row 2.
  EXPECT_EQ(Row(s, 1), "Hello World");
  EXPECT_EQ(Row(s, 2), "NR x");
  EXPECT_EQ(Row(s, 3), " two");
  // Row cuts trailing blanks, so the blank after ON cannot show here; the closed trace file below
  // is what proves that tracing was not switched on.
  EXPECT_EQ(Row(s, 4), "ON");
  EXPECT_FALSE(s.p.flags.TraceFileOpen);
}

TEST(ScriptOutput, EchoOnTracesCommandLinesToTheScreenAndTheTraceFile) {
  ScriptMachine s;
  const std::string script =
      "|ECHO ON\n"
      "|SEND \"a\"\n"
      "data\n"
      "|ECHO OFF\n"
      "|SEND \"b\"\n";
  EXPECT_EQ(s.RunFile(script), "a\r\ndata\r\nb\r\n\r\n");
  // ECHO ON is missing because tracing starts only after it, while ECHO OFF is still traced before
  // it takes effect. The data line is sent but never traced.
  EXPECT_EQ(s.dir.Read("QUORVEL.DF"), "|SEND \"a\"\r\n|ECHO OFF\r\n");
  EXPECT_EQ(Row(s, 1), "|SEND \"a\"");
  EXPECT_FALSE(s.p.flags.TraceFileOpen) << "the run closed it: no command file is active";
  s.RunFile(script);
  EXPECT_EQ(s.dir.Read("QUORVEL.DF"), "|SEND \"a\"\r\n|ECHO OFF\r\n|SEND \"a\"\r\n|ECHO OFF\r\n")
      << "appended";
}

TEST(ScriptOutput, WriteAndTheSaveFileLines) {
  ScriptMachine s;
  s.RunFile(
      "|WRITE \"lost\"\n"  // capture is off: nothing
      "~\"lost\"\n"
      "\\  cap.txt  \n"
      "|WRITE \"Hi\"\n"
      "|WRITE NR \"a\" 66\n"
      "~\"c\" 13 10\n"
      "\\\n"
      "|WRITE \"after\"\n");
  // The pieces are "Hi" with its line end, "aB" (66 is B) without one, "c" with the CR LF given as
  // 13 10, and a last CR LF that the lone backslash adds as it closes the file. The blanks around
  // the name are cut.
  EXPECT_EQ(s.dir.Read("cap.txt"), "Hi\r\naBc\r\n\r\n");
  EXPECT_FALSE(s.p.flags.CaptureOn);
  EXPECT_FALSE(s.p.flags.SaveFileOpen);
}

TEST(ScriptOutput, ASaveFileNameIsANameNeverACommand) {
  ScriptMachine s;
  const std::string name = "a b;touch pwned$(id)`x`|y";
  s.RunFile("\\" + name + "\n|WRITE \"in\"\n\\\n");
  // Reading the file back under the full string shows that blanks, semicolon, quotes and bar all
  // stayed part of the name.
  EXPECT_EQ(s.dir.Read(name), "in\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(s.dir.Path() / "pwned"));
}

TEST(ScriptOutput, ClsBeepGotoXY) {
  ScriptMachine s;
  s.RunFile("|ECHO x\n|SET B=2\n|CLS\n|BEEP\n|BEEP\n");
  EXPECT_EQ(Row(s, 1), "");
  // The high four bits of a screen attribute are the background, so the shift leaves the 2 that
  // SET B stored.
  EXPECT_EQ(s.p.pc.crt.AttrAt(40, 12) >> 4, 2) << "cleared in the main background";
  EXPECT_EQ(s.m.screen().Bells(), 2);

  struct Case {
    const char* arguments;
    int x, y;
  };
  // Arguments are expressions, reduced to 8 bits and then held to columns 1 to 80 and rows 1 to
  // 25: 300 becomes 44 and then 25, and 0 becomes 1. A missing row counts as 1.
  const Case cases[] = {
      {"10,5", 10, 5},   {"80,25", 80, 25},   {"2*3,(1+1)", 6, 2},
      {"0,0", 1, 1},     {"200,300", 80, 25},  // 300 is 44 in 8 bits
      {"-1,-1", 80, 25},                       // 255 in 8 bits
      {"7", 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // EXIT stops the run before the end of the file, where a run otherwise sends one more line
    // end.
    s.RunFile(std::string("|GOTOXY ") + c.arguments + "\n|EXIT\n");
    EXPECT_EQ(s.p.pc.crt.WhereX(), c.x);
    EXPECT_EQ(s.p.pc.crt.WhereY(), c.y);
  }
}

TEST(ScriptFiles, InFileReadsToTheEnd) {
  ScriptMachine s;
  s.dir.Write("in.txt", "first\r\nsecond\rlast");  // a lone CR ends a line too
  s.dir.Write("other.txt", std::string(300, 'L') + "\n" + std::string("n\0l", 3) + "\n");
  const std::string sent = s.RunFile(
      "|IF EOF |SEND \"none open\"\n"
      "|INFILE READ %9\n"
      "|INFILE OPEN in.txt\n"
      "|INFILE READ %R\n"
      "|INFILE READ %2\n"
      "|IF EOF |SEND \"early\"\n"
      "|INFILE READ %3\n"
      "|IF EOF |SEND \"eof\"\n"
      "|INFILE READ %4\n"
      "|INFILE OPEN in.txt\n"  // from the start again
      "|INFILE READ %5\n"
      "|INFILE OPEN other.txt\n"  // the file open before is closed first
      "|INFILE READ %6\n"
      "|INFILE READ %7\n"
      "|INFILE CLOSE\n"
      "|INFILE CLOSE\n"
      "|INFILE READ %8\n"
      "|INFILE READ %99\n"
      "|IF EOF |SEND \"closed\"\n");
  EXPECT_EQ(sent, "none open\r\neof\r\nclosed\r\n\r\n");
  const auto& v = s.p.shared.TextVariables;
  EXPECT_EQ(s.p.script.InFileLine.Str(), "first");
  EXPECT_EQ(v[2].Str(), "second");
  EXPECT_EQ(v[3].Str(), "last");
  EXPECT_EQ(v[4].Str(), "");
  EXPECT_EQ(v[5].Str(), "first");
  EXPECT_EQ(v[6].Str(), std::string(255, 'L')) << "a long line is cut, its rest skipped";
  EXPECT_EQ(v[7].Str(), std::string("n\0l", 3));
  EXPECT_EQ(v[8].Str(), "");
  EXPECT_EQ(v[9].Str(), "");
  EXPECT_TRUE(s.messages.empty());
}

TEST(ScriptFiles, InFileOfWhatIsNoFileEndsTheRun) {
  for (const char* name : {"missing.txt", "sub", "a b;rm x"}) {
    SCOPED_TRACE(name);
    ScriptMachine s;
    // The directory must exist, so that the "sub" case tests a name that is there but is not a
    // file.
    std::filesystem::create_directory(s.dir.Path() / "sub");
    // Nothing at all is sent, not even the line end that closes a normal run, because the failed
    // OPEN ends the run at once.
    EXPECT_EQ(s.RunFile(std::string("|INFILE OPEN ") + name + "\nA\n"), "");
    EXPECT_EQ(s.messages,
              std::vector<std::string>{std::string("No file with the name ") + name + " exists."});
  }
}

TEST(ScriptFiles, HangupResetsTheModem) {
  ScriptMachine s;
  // Only the modem's reset command is looked for, so whatever else HANGUP sends does not matter
  // here.
  EXPECT_NE(s.RunFile("|HANGUP\n|EXIT\n").find("ATZ\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
