// MENU from a script in the real program: MENU X hands over to another command file with its
// words, MENU S runs a second script inside the first, and the exit status a script sets is
// what the shell sees, however the program is left.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "screens.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {
namespace {

AppOptions WithFiles(std::vector<std::pair<std::string, std::string>> files) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = std::move(files);
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  return options;
}

TEST(ScriptMenuE2e, MenuXStartsAnotherCommandFileWithItsWords) {
  AppUnderTest app(WithFiles({
      {"run.cmd",
       "SI\r\n"
       "\\first.cap\r\n"
       "|SET R=7\r\n"
       "|MENU X second.cmd alpha beta\r\n"
       "|WRITE \"skipped\"\r\n"
       "|EOF\r\n"
       "V\r\n"},
      {"second.cmd",
       "SI\r\n"
       "\\words.cap\r\n"  // closes first.cap
       "|WRITE \"|%1 |%2 |%3\"\r\n"
       "\\\r\n"
       "|EOF\r\n"
       "N\r\n"},
  }));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(7)) << app.Dump();
  EXPECT_EQ(ReadFile(app.WorkDir() / "first.cap"), "\r\n") << "the rest of the run was skipped";
  EXPECT_EQ(ReadFile(app.WorkDir() / "words.cap"), "SECOND.CMD ALPHA BETA\r\n\r\n");
}

TEST(ScriptMenuE2e, MenuSRunsAScriptInsideTheRunAndEIsLeftWithItsStatus) {
  AppUnderTest app(WithFiles({
      {"run.cmd",
       "SI\r\n"
       "\\cap.txt\r\n"
       "|WRITE \"outer 1\"\r\n"
       "|MENU SYinner.txt\r\n"
       "|WRITE \"outer 2\"\r\n"
       "|EOF\r\n"
       "E\r\n"},
      {"inner.txt",
       "|WRITE \"inner\"\r\n"
       "|SET R=3\r\n"},
  }));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(3)) << app.Dump();
  // The inner file's last line is the empty line after its end, sent and captured.
  EXPECT_EQ(ReadFile(app.WorkDir() / "cap.txt"), "outer 1\r\ninner\r\n\r\nouter 2\r\n");
}

TEST(ScriptMenuE2e, CtrlCAtTheMenuEndsWithTheStatusAScriptSet) {
  AppUnderTest app(WithFiles({{"run.cmd", "SI\r\n|SET R=5\r\n|EOF\r\n"}}));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.SendBytes("\x03");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(5)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
