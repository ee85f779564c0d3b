// MENU from a script: a menu command with its answers, another command file started with its
// words (the run ended first), a second ASCII send nested in a run, and the exit status a
// script sets, whichever way the program then ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/control_codes.h"
#include "menu/main_menu.h"
#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

TEST(ScriptMenu, MenuXEndsAnInlineRunAndStartsTheFileWithItsWords) {
  ScriptMachine s;
  s.dir.Write("next.cmd", "SI\r\n|SEND \"|%1 |%2 |%3\"\r\n|EOF\r\n");
  const std::string sent = s.RunCommandFile(
      "SI\r\n"
      "A\r\n"
      "|MENU X next.cmd w2 w3\r\n"
      "B\r\n"
      "|EOF\r\n"
      "V\r\n");
  EXPECT_EQ(sent, "A\r\nNEXT.CMD W2 W3\r\n");
  EXPECT_FALSE(s.p.flags.ViewFlag) << "the first command file was left";
}

TEST(ScriptMenu, MenuXEndsARunFromAFile) {
  ScriptMachine s;
  s.dir.Write("s.txt", "A\n|MENU x next.cmd w\nB\n");
  s.dir.Write("next.cmd", "SI\r\n|SEND \"|%1 |%2\"\r\n|EOF\r\n");
  EXPECT_EQ(s.RunCommandFile("SYs.txt\r\nV\r\n"), "A\r\nNEXT.CMD W\r\n")
      << "no line end after the script file: it was closed before its end";
  EXPECT_FALSE(s.p.flags.ViewFlag);
}

TEST(ScriptMenu, MenuSRunsASecondScriptThatEndsBeforeTheFirstGoesOn) {
  ScriptMachine s;
  s.dir.Write("inner.txt", "B\n|POP %1\nnot sent\n");
  const std::string sent = s.RunCommandFile(
      "SI\r\n"
      "|PUSH %1\r\n"
      "A\r\n"
      "|MENU SYinner.txt\r\n"
      "C\r\n"
      "|POP %2\r\n"
      "|SEND \"|%2\"\r\n"
      "|EOF\r\n");
  EXPECT_EQ(sent, "A\r\nB\r\nC\r\nRUN.CMD\r\n");
  EXPECT_EQ(s.messages, std::vector<std::string>{"POP % without a PUSH % ."})
      << "the inner run has stacks of its own";
}

TEST(ScriptMenu, AScriptThatStartsItselfStopsAtSixteenLevels) {
  ScriptMachine s;
  s.dir.Write("self.txt", "A\n|MENU SYself.txt\n");
  const std::string sent = s.RunCommandFile("SYself.txt\r\n");
  // Seventeen runs, the outermost from the command file; the innermost ends at the message,
  // each of the others with the line after its file's end.
  std::string expected;
  for (int run = 0; run < 17; ++run)
    expected += "A\r\n";
  for (int run = 0; run < 16; ++run)
    expected += "\r\n";
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(s.messages, std::vector<std::string>{"Too many MENU commands inside each other."});
  EXPECT_EQ(s.p.script.NestedMenus, 0);
}

TEST(ScriptMenu, OtherLettersWithTheirAnswers) {
  ScriptMachine s;
  s.RunCommandFile(
      "SI\r\n"
      "|MENU V\r\n"
      "|MENU \r\n"
      "|MENU Osaved.txt\r\n"
      "|WRITE \"in\"\r\n"
      "|MENU C\r\n"
      "|EOF\r\n");
  EXPECT_TRUE(s.p.flags.ViewFlag);
  EXPECT_EQ(s.dir.Read("saved.txt"), "in\r\n");
}

TEST(ScriptMenu, TheExitStatusASciptSetsEndsTheProgram) {
  for (const char letter : {'E', 'N', kCtrlC}) {
    SCOPED_TRACE(static_cast<int>(letter));
    ScriptMachine s;
    s.RunFile("|SET R=4\n");
    try {
      MenuCommand(s.p, letter);
      ADD_FAILURE() << "the program went on";
    } catch (const pc::ProcessExit& exit) {
      EXPECT_EQ(exit.Status(), 4);
    }
  }
  ScriptMachine s;
  try {
    s.RunFile("|SET R=9\n|MENU N\nA\n");
    ADD_FAILURE() << "the program went on";
  } catch (const pc::ProcessExit& exit) {
    EXPECT_EQ(exit.Status(), 9);
  }
  EXPECT_EQ(s.Sent(), "");
}

TEST(ScriptMenu, CtrlCDuringARunEndsWithTheScriptsStatus) {
  ScriptMachine s;
  s.onTick = [&] {
    if (s.Elapsed() > 500 && !s.m.machine().keyboard.Available())
      s.m.machine().keyboard.PushText("\x03");
  };
  try {
    s.RunFile("|SET R=12\n|DELAY 2\nA\n");
    ADD_FAILURE() << "the program went on";
  } catch (const pc::ProcessExit& exit) {
    EXPECT_EQ(exit.Status(), 12);
  }
}

}  // namespace
}  // namespace quorvel
