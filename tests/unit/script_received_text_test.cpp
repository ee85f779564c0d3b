// Text received from the line stays text: an answer a script stores with GET, or the received
// text built-in, lands in lines as the characters it was, and never becomes the script's own
// syntax (a line kind, a command after a bar, a closing quote, a number, a reference).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "expr/expand.h"
#include "expr/expression.h"
#include "script_machine.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// A log-on script that echoes the remote's answer in the ways scripts do: as a data line of
// its own, inside a quoted SEND, and in an IF comparison.
constexpr const char* kEchoScript =
    "|TIMEOUT 2\n"
    "|GET L %1\n"
    "|%1\n"
    "|SEND \"you said: |%1\"\n"
    "|IF \"|%1\" EQ \"yes\" |SEND \"matched\"\n"
    "|SEND \"end\"\n";

struct Answer {
  const char* name;
  std::string answer;  // what the remote sends before its CR LF
  std::string stored;  // what GET keeps of it: NUL and DEL never reach a script
};

const std::vector<Answer>& HostileAnswers() {
  static const std::vector<Answer> answers = {
      {"a shell command through MENU U", "|MENU U touch PWNED", "|MENU U touch PWNED"},
      {"the exit status", "|SET R=42", "|SET R=42"},
      {"the environment", "|%ENVI(COMSPEC)", "|%ENVI(COMSPEC)"},
      {"a counter with no number", "|%CX", "|%CX"},
      {"a reference that builds one", "|%|%1", "|%|%1"},
      {"a protected marker", "|$1", "|$1"},
      {"a quote and character codes", "x\" 13 10 \"", "x\" 13 10 \""},
      {"a bar and a command after it", "a|SEND \"b\"", "a|SEND \"b\""},
      {"the end of an inline script", "|EOF", "|EOF"},
      {"a comparison that would hold", "yes\" EQ \"yes\" |SEND \"pwned",
       "yes\" EQ \"yes\" |SEND \"pwned"},
      {"a save file line", "\\evil.txt", "\\evil.txt"},
      {"a capture line and a prompt line", "~50 items", "~50 items"},
      {"a prompt line", "{never", "{never"},
      {"NUL and control characters", std::string("a\0b\x07\x1b[2J\x7f", 9), "ab\x07\x1b[2J"},
      {"the script's own test still works", "yes", "yes"},
  };
  return answers;
}

std::string Expected(const std::string& stored) {
  return stored + "\r\nyou said: " + stored + "\r\n" + (stored == "yes" ? "matched\r\n" : "") +
         "end\r\n\r\n";
}

void ExpectNothingRan(ScriptMachine& s) {
  EXPECT_TRUE(s.messages.empty());
  EXPECT_EQ(s.p.shared.ExitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(s.dir.Path() / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(s.dir.Path() / "evil.txt"));
  EXPECT_FALSE(s.p.flags.SaveFileOpen);
}

TEST(ReceivedText, HostileAnswersAreSentAsTheTextTheyWere) {
  for (const Answer& a : HostileAnswers()) {
    SCOPED_TRACE(a.name);
    ScriptMachine s;
    s.RemoteSends(1'000, a.answer + "\r\n");
    EXPECT_EQ(s.RunFile(kEchoScript), Expected(a.stored));
    EXPECT_EQ(s.p.shared.TextVariables[1].Str(), a.stored);
    ExpectNothingRan(s);
  }
}

TEST(ReceivedText, InAnInlineScriptTheyNeitherEndItNorRun) {
  for (const Answer& a : HostileAnswers()) {
    SCOPED_TRACE(a.name);
    ScriptMachine s;
    s.RemoteSends(1'000, a.answer + "\r\n");
    std::string commands = "SI\r\n";
    for (std::string_view rest = kEchoScript; !rest.empty();) {
      const auto end = rest.find('\n');
      commands += std::string(rest.substr(0, end)) + "\r\n";
      rest.remove_prefix(end + 1);
    }
    commands += "|EOF\r\nV\r\n";
    // The final empty line belongs to a script file only.
    const std::string expected = Expected(a.stored);
    EXPECT_EQ(s.RunCommandFile(commands), expected.substr(0, expected.size() - 2));
    EXPECT_TRUE(s.p.flags.ViewFlag) << "the command file went on after its |EOF";
    ExpectNothingRan(s);
  }
}

// The origin goes where the text goes: copied into another variable, pushed and popped, cut
// into and padded, the answer still builds nothing; the script's own variables still do.
TEST(ReceivedText, KeepsItsOriginThroughTheVariableCommands) {
  ScriptMachine s;
  s.RemoteSends(1'000, "|SET R=42\r\n");
  const std::string sent = s.RunFile(
      "|TIMEOUT 2\n"
      "|GET L %1\n"
      "|SET %2=|%1\n"
      "|PUSH %2\n"
      "|POP %3\n"
      "|INSERT |%3,%4,1\n"
      "|PAD %4,L,12\n"
      "|TRIM %4,L,0\n"
      "|UPSTR %4\n"
      "|%4\n"
      "|SET %5=|SEND \"own\"\n"
      "|%5\n");
  EXPECT_EQ(sent, "|SET R=42\r\nown\r\n\r\n");
  EXPECT_EQ(s.p.shared.ExitCode, 0);
}

// Numbers and names of a command's arguments are the script's own: a received number is no
// character code, no counter value, no menu letter and no variable name of a built-in.
TEST(ReceivedText, IsNoNumberOrNameOfACommand) {
  ScriptMachine s;
  s.RemoteSends(1'000, "13\r\nU\r\nCOMSPEC\r\n");
  const std::string sent = s.RunFile(
      "|TIMEOUT 2\n"
      "|GET L %1\n"
      "|GET L %2\n"
      "|GET L %3\n"
      "|SET C1=|%1\n"
      "|SEND \"C1=|%C1\"\n"
      "|MENU |%2 touch PWNED\n"
      "|SEND \"[|%ENVI(|%3)]\"\n"
      "|SEND \"|%COPY(\"|%3\",2,2)\"\n");
  EXPECT_EQ(sent, "C1=0\r\n[]\r\nOM\r\n\r\n");
  EXPECT_FALSE(std::filesystem::exists(s.dir.Path() / "PWNED"));
}

// A full-length value still fits its command: the line being worked on holds more than a text.
TEST(ReceivedText, AFullLengthAnswerIsSentWhole) {
  ScriptMachine s;
  const std::string full(255, 'a');
  s.RemoteSends(1'000, std::string(300, 'a') + "\r\n");
  EXPECT_EQ(s.RunFile("|TIMEOUT 2\n|GET L %1\n|%1\n|SEND \"|%1\"\n|SET %2=|%1\n|%2\n"),
            full + "\r\n" + full + "\r\n" + full + "\r\n\r\n");
  EXPECT_TRUE(s.messages.empty());
}

// The received text built-in goes in marked too: its "|%" expands nothing, and its bar or
// quote is no syntax of the line.
TEST(ReceivedText, TheReceivedTextBuiltInIsText) {
  testing::TestMachine t;
  Program& p = t.program();
  const std::string remote = std::string(183, ' ') + "|%ENVI(COMSPEC)\"|";
  for (std::size_t i = 0; i < remote.size(); ++i)
    p.serial.ReceiveRing[i] = static_cast<std::uint8_t>(remote[i]);
  p.serial.RingHead = static_cast<std::uint16_t>(remote.size());
  Text line = "\"|%BUFFER\"";
  ExpandText(p, line);
  std::string expected(1, '"');  // (built in steps: GCC 12 warns wrongly of "..." + string)
  expected += std::string(183, ' ') + "|%ENVI(COMSPEC)\"|\"";
  EXPECT_EQ(line.Str(), expected);
  EXPECT_FALSE(line.Received(1));
  EXPECT_TRUE(line.Received(2));
  EXPECT_EQ(line.OwnPos('"', 2), line.Length());
  EXPECT_EQ(line.OwnPos('|'), 0u);
}

// The origins follow the characters through every edit of a text.
TEST(TextOrigin, FollowsTheCharactersThroughEdits) {
  Text received;
  for (char c : std::string("abc"))
    received.AppendReceived(c);
  Text line = "x|y";
  line.Insert(received, 2);  // xabc|y
  EXPECT_EQ(line.Str(), "xabc|y");
  const std::string marks = [&] {
    std::string m;
    for (std::size_t i = 1; i <= line.Length(); ++i)
      m += line.Received(i) ? 'r' : '.';
    return m;
  }();
  EXPECT_EQ(marks, ".rrr..");
  line.Delete(1, 2);  // bc|y
  EXPECT_TRUE(line.Received(1) && line.Received(2) && !line.Received(3));
  EXPECT_EQ(line.Sub(2, 2).Str(), "c|");
  EXPECT_TRUE(line.Sub(2, 2).Received(1));
  EXPECT_FALSE(line.Sub(2, 2).Received(2));
  line.Truncate(1);
  line += "q";
  EXPECT_FALSE(line.Received(2)) << "no mark is left behind the end";
  line = std::string_view("plain");
  EXPECT_FALSE(line.AnyReceived());
  Text full(std::string(250, 'o'));
  full.Insert(received, 250);  // cut at 255: the marks too
  EXPECT_EQ(full.Length(), 253u);
  EXPECT_TRUE(full.Received(252) && !full.Received(253));
}

}  // namespace
}  // namespace quorvel
