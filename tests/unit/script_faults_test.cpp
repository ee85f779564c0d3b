// Faults inside a script run end the run, not the program, and name the line; nothing waits
// for ever while a command file runs unattended; a time-out nothing handles, and a line cut at
// 255 characters, are said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console.h"
#include "script/waiting.h"
#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

std::string Row1(ScriptMachine& s) {
  std::string row = ui::ScreenRow(s.m.machine().memory, 1);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

TEST(ScriptFault, ANumberThatIsNoNumberEndsTheRunNamingItsLine) {
  struct Case {
    const char* name;
    std::string script;
    std::string sent;  // up to the fault, nothing after it
    std::string message;
  };
  const std::string getint = "Invalid expression - GETINT. Line = ";
  const std::vector<Case> cases = {
      {"text items without quotes", "A\n|SEND hello\nB\n", "A\r\n",
       "s.txt line 2: " + getint + "(hello)"},
      {"a comma after a closing quote", "A\n|SEND \"a\",13\nB\n", "A\r\n",
       "s.txt line 2: " + getint + "(,13)"},
      {"INC of no counter", "A\n|INC CX\nB\n", "A\r\n", "s.txt line 2: " + getint + "(X)"},
      {"a counter reference with no number", "A\n|%CX\nB\n", "A\r\n",
       "s.txt line 2: " + getint + "(CX)"},
      {"plain text in a capture line", "A\n~50 items\nB\n", "A\r\n",
       "s.txt line 2: " + getint + "(items)"},
      {"lines ended by CR alone", "A\r\r|SEND oops\rB\r", "A\r\n\r\n",
       "s.txt line 3: " + getint + "(oops)"},
      {"the line a jump went back to", "|LABEL L\nA\n|INC C1\n|IF |%C1 EQ 2 |SEND no\n|GOTO L\n",
       "A\r\nA\r\n", "s.txt line 4: " + getint + "(no)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    ASSERT_EQ(s.p.pc.dos.Create("cap.txt", s.p.files.SaveFile), 0);
    s.p.flags.CaptureOn = true;
    EXPECT_EQ(s.RunFile(c.script), c.sent);
    // (The harness may see one message twice while its key is taken.)
    ASSERT_FALSE(s.messages.empty());
    for (const std::string& shown : s.messages)
      EXPECT_EQ(shown, c.message.substr(0, 60));
    EXPECT_EQ(s.p.shared.ExitCode, 0);
    EXPECT_TRUE(s.p.console.CurrentLine.Empty());
  }
}

// The message holds the line, and the line may be long or hold a received CR: it keeps to row 1.
TEST(ScriptFault, TheMessageKeepsToItsRow) {
  ScriptMachine s;
  s.p.shared.TextVariables[1] = "x\r\n" + std::string(300, 'y');
  s.RunFile("|SEND |%1\n");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0], "s.txt line 1: Invalid expression - GETINT. Line = (x  yyyyyy");
  EXPECT_EQ(ui::ScreenRow(s.m.machine().memory, 2).find('y'), std::string::npos);
}

TEST(ScriptFault, InAnInlineScriptTheCommandFileGoesOn) {
  ScriptMachine s;
  const std::string sent = s.RunCommandFile("SI\r\nA\r\n|SEND hello\r\nB\r\n|EOF\r\nV\r\n");
  EXPECT_EQ(sent, "A\r\n");
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_NE(s.messages[0].find("line 3: Invalid expression - GETINT. Line = (hello)"),
            std::string::npos)
      << s.messages[0];
  EXPECT_TRUE(s.p.flags.ViewFlag) << "the command file went on after the run";
}

// While a command file runs, a message that waits for a key goes on after ten seconds; at the
// keyboard it waits as long as it takes.
TEST(ScriptFault, UnattendedMessagesGoOnAfterTenSeconds) {
  ScriptMachine s;
  s.answerMessages = false;
  s.RunCommandFile("SI\r\nA\r\n|POP %1\r\nB\r\n|EOF\r\nSI\r\nC\r\n|EOF\r\nV\r\n");
  EXPECT_EQ(s.Sent(), "A\r\nC\r\n");
  EXPECT_GE(s.SentAt("C"), static_cast<std::int64_t>(kUnattendedKeyWaitMs));
  EXPECT_LE(s.SentAt("C"), static_cast<std::int64_t>(kUnattendedKeyWaitMs + 1'000));
  EXPECT_TRUE(s.p.flags.ViewFlag);

  s.p.flags.CommandFileActive = true;
  const std::uint64_t before = s.m.Now();
  AnyKey(s.p);
  EXPECT_GE(s.m.Now() - before, kUnattendedKeyWaitMs);
  s.p.flags.CommandFileActive = false;
}

TEST(ScriptFault, AttendedMessagesWaitForTheirKey) {
  ScriptMachine s;
  s.answerMessages = false;
  s.onTick = [&] {
    if (s.Elapsed() >= 30'000 && !s.m.machine().keyboard.Available())
      s.m.machine().keyboard.PushText(" ");
  };
  s.RunFile("|POP %1\n");
  EXPECT_GE(s.Elapsed(), 30'000u);
}

TEST(ScriptFault, ATimeoutNothingHandlesIsSaidAndSetsTheExitStatus) {
  ScriptMachine s;
  EXPECT_EQ(s.RunFile("|TIMEOUT 1\n|WAIT login:\nuser\n"), "");
  EXPECT_EQ(s.messages, std::vector<std::string>{"Time-out waiting for login:"});
  EXPECT_EQ(s.p.shared.ExitCode, kWaitTimedOutExitStatus);

  ScriptMachine handled;
  EXPECT_EQ(handled.RunFile("|TIMEOUT 1\n|ON TIMEOUT T\n|WAIT login:\n|LABEL T\nbye\n"),
            "bye\r\n\r\n");
  EXPECT_EQ(handled.p.shared.ExitCode, 0);

  // The idiom for a failed log-on: the handler sets the status and ends the program.
  ScriptMachine idiom;
  try {
    idiom.RunFile(
        "|TIMEOUT 1\n|ON TIMEOUT FAIL\n|WAIT login:\n|EXIT\n|LABEL FAIL\n|SET R=2\n"
        "|MENU N\n");
    ADD_FAILURE() << "the program went on";
  } catch (const pc::ProcessExit& exit) {
    EXPECT_EQ(exit.Status(), 2);
  }
}

// A GET that nothing handles ends the run as a WAIT does, said and with the same status; one
// that reads until the line is quiet (a count of 0 or below) ends it without either.
TEST(ScriptFault, AGetTimeoutNothingHandlesIsSaidAndSetsTheExitStatus) {
  struct Case {
    const char* script;
    const char* sent;
    std::vector<std::string> messages;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"|TIMEOUT 1\n|GET L %1\nnot sent\n", "", {"Time-out waiting for a line (GET L)"}, 4},
      {"|TIMEOUT 1\n|GET 3 %1\nnot sent\n",
       "",
       {"Time-out waiting for 3 characters (GET, 1 came)"},
       4},
      {"|TIMEOUT 1\n|GET -1 %1\nnot sent\n", "", {}, 0},
      {"|TIMEOUT 1\n|ON TIMEOUT T\n|GET L %1\n|LABEL T\n", "\r\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptMachine s;
    s.RemoteSends(0, "A");
    EXPECT_EQ(s.RunFile(c.script), c.sent);
    EXPECT_EQ(s.messages, c.messages);
    EXPECT_EQ(s.p.shared.ExitCode, c.exitCode);
  }
}

TEST(ScriptFault, ALineCutAt255IsSaid) {
  ScriptMachine s;
  EXPECT_EQ(s.RunFile("A\n" + std::string(300, 'x') + "\n"),
            "A\r\n" + std::string(255, 'x') + "\r\n\r\n");
  EXPECT_EQ(s.messages, std::vector<std::string>{"s.txt line 2: longer than 255 characters: cut"});

  ScriptMachine expanded;
  expanded.p.shared.TextVariables[1] = std::string(200, 'v');
  EXPECT_EQ(expanded.RunFile("|%1|%1\n").size(), 255u + 4);
  EXPECT_EQ(expanded.messages,
            std::vector<std::string>{"s.txt line 1: expanded past 255 characters: cut"});

  // The first long line of a run waits to be read; the others are said in passing.
  ScriptMachine many;
  const std::string longLine = std::string(300, 'x') + "\n";
  many.RunFile(longLine + longLine + longLine);
  EXPECT_EQ(many.messages.size(), 1u);
  EXPECT_EQ(Row1(many), "s.txt line 3: longer than 255 characters: cut");
}

}  // namespace
}  // namespace quorvel
