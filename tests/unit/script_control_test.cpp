// Labels, jumps, subroutines, LOOP and IF, in script files and inline scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// Runs short scripts on a simulated machine and compares the exact bytes that reach the remote,
// and the messages shown on the way, with what each row expects. Tables of FlowCase rows go
// through ExpectFileRuns, which calls RunFile once per row. Tests that need a preset counter, a
// tick hook or an inline script in a command file drive a ScriptMachine themselves. RunFile and
// RunCommandFile return only when the run has ended, so messages, counters and flags are read
// after them.
struct FlowCase {
  const char* name;
  std::string script;
  // A run that reads data to the end of its file closes with a bare CR LF. So "A\r\n\r\n" is line
  // A plus that pair, while a run cut short by |EXIT or a message stops at "A\r\n".
  std::string sent;
  // In order of appearance. A row that leaves this out asserts that no message came up.
  std::vector<std::string> messages = {};
};

// Each row gets a fresh machine, since counters and registered labels would otherwise carry over
// into the next script. The checks are EXPECTs, so one failing row does not hide the others.
void ExpectFileRuns(const std::vector<FlowCase>& cases) {
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    EXPECT_EQ(s.RunFile(c.script), c.sent);
    EXPECT_EQ(s.messages, c.messages);
  }
}

TEST(ScriptLabels, InFiles) {
  const std::string filler(300, 'f');
  // Each line is 3 + 300 + 1 = 304 bytes, so the loop stops after 132 lines at 40,128 bytes.
  // Positions behind it do not fit a signed 16-bit offset.
  std::string far;  // 40,000 bytes of comment lines before the label
  while (far.size() < 40'000)
    far += "|* " + filler + "\n";
  // A forward scan registers the labels it passes: |GOTO F runs over |LABEL B, so the later |GOTO
  // B can go back and send X. Lines skipped by a false IF register nothing, so there the same
  // |GOTO B fails. |LOOP C1 TO 3 starts from 0 and counts to 1 and 2, jumping each time, then
  // falls through at 3: three times A.
  ExpectFileRuns({
      {"a forward GOTO reads ahead", "|GOTO X\nA\n|LABEL X\nB\n", "B\r\n\r\n"},
      {"a label named inside data text", "|GOTO X\nA\ntext |LABEL X\nB\n", "B\r\n\r\n"},
      {"the bar form", "|GOTO X\nA\n||LABEL X\nB\n", "B\r\n\r\n"},
      {"a missing label", "A\n|GOTO NOPE\nB\n", "A\r\n", {"Label NOPE not found."}},
      {"backward to a label a scan passed", "|GOTO F\n|LABEL B\nX\n|EXIT\n|LABEL F\n|GOTO B\n",
       "X\r\n"},
      {"backward to a label never met nor passed",
       "|GOTO F\n|LABEL F\n|IF 1 EQ 2\n|LABEL B\n|ENDIF\n|GOTO B\nY\n",
       "",
       {"Label B not found."}},
      {"a label without its trailing blanks",
       "|GOTO X\nA\n|LABEL X  \nB\n",
       "",
       {"Label X not found."}},
      {"an empty GOTO does nothing", "|GOTO \nA\n", "A\r\n\r\n"},
      {"a long name is found once met, not by reading ahead",
       "|LABEL " + std::string(41, 'L') + "\nA\n|LOOP C1 TO 2 " + std::string(41, 'L') +
           "\n|GOTO " + std::string(41, 'M') + "\n|LABEL " + std::string(41, 'M') + "\n",
       "A\r\nA\r\n",
       {"Label " + std::string(41, 'M') + " not found."}},
      {"GOSUB and RETURN", "|GOSUB SUB\nB\n|EXIT\n|LABEL SUB\nS\n|RETURN\n", "S\r\nB\r\n"},
      {"nested GOSUBs",
       "|GOSUB A\nE\n|EXIT\n|LABEL A\n|GOSUB B\nR\n|RETURN\n|LABEL B\nQ\n|RETURN\n",
       "Q\r\nR\r\nE\r\n"},
      {"LOOP runs its body three times", "|LABEL TOP\nA\n|LOOP C1 TO 3 TOP\nB\n",
       "A\r\nA\r\nA\r\nB\r\n\r\n"},
      {"a loop that ends the file goes round again", "|LABEL TOP\nA\n|LOOP C1 TO 2 TOP",
       "A\r\nA\r\n\r\n"},
      {"a label past 32 KiB", far + "|LABEL L\nX\n|LOOP C1 TO 2 L\n", "X\r\nX\r\n\r\n"},
      {"a return point past 32 KiB", far + "|GOSUB S\nB\n|EXIT\n|LABEL S\nS\n|RETURN\n",
       "S\r\nB\r\n"},
  });
}

// The script never ends by itself, so RunFile returns only because the hook types the abort key.
TEST(ScriptLabels, AGotoToItselfEndsAtTheOperatorsAbort) {
  ScriptMachine s;
  int ticks = 0;
  s.onTick = [&] {
    // The test for equality makes this fire once, leaving no further keys in the buffer.
    if (++ticks == 100) s.m.machine().keyboard.PushText("\x01");
  };
  const std::string sent = s.RunFile("|LABEL L\n|SEND NR \"x\"\n|GOTO L\n");
  // How many x go out depends on timing, so the expected text takes its length from the result and
  // only the content is compared.
  EXPECT_EQ(sent, std::string(sent.size(), 'x'));
  EXPECT_GE(ticks, 100);
}

// The opening GOTO passes L0 to L19998 in one scan, and the LOOP then relies on L5 having been
// registered by it. C1 goes to 1 and 2 with a jump back to L5, meeting the later labels again, and
// ends at 3. No data line exists, so just the closing CR LF is sent.
TEST(ScriptLabels, ManyLabels) {
  std::string script = "|GOTO L19999\n";
  for (int i = 0; i < 20'000; ++i) {
    script += "|LABEL L";
    script += std::to_string(i);
    script += '\n';
  }
  script += "|LOOP C1 TO 3 L5\n";
  ScriptMachine s;
  EXPECT_EQ(s.RunFile(script), "\r\n");
  EXPECT_EQ(s.p.shared.Counters[1], 3);
}

// Each pass adds a return point that no RETURN takes off, until the limit message ends the run
// without the closing CR LF.
TEST(ScriptLabels, TheGosubStackIsBounded) {
  ScriptMachine s;
  EXPECT_EQ(s.RunFile("|LABEL L\n|GOSUB L\n"), "");
  EXPECT_EQ(s.messages, std::vector<std::string>{"Too many GOSUBs without a RETURN."});
}

TEST(ScriptLabels, LoopCounts) {
  struct Case {
    const char* line;
    std::int16_t before, after;
    bool jumps;
  };
  // The counter is stepped first and compared after. TO jumps while the new value is below the
  // limit: 1 becomes 2, below 3, but 5 becomes 6. DOWNTO jumps while it is above. 32767 wraps to
  // -32768, which is below the limit, so that row jumps.
  const Case cases[] = {
      {"|LOOP C1 TO 3 X", 5, 6, false},
      {"|LOOP C1 TO 3 X", 1, 2, true},
      {"|LOOP C1 DOWNTO 3 X", 5, 4, true},
      {"|LOOP C1 DOWNTO 3 X", 4, 3, false},
      {"|LOOP C1 TO 32767 X", 32767, -32768, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptMachine s;
    s.p.shared.Counters[1] = c.before;
    // Line A stands between the LOOP and its label, so it is missing exactly when the jump is
    // taken.
    const std::string sent = s.RunFile(std::string(c.line) + "\nA\n|LABEL X\nB\n");
    EXPECT_EQ(s.p.shared.Counters[1], c.after);
    EXPECT_EQ(sent, c.jumps ? "B\r\n\r\n" : "A\r\nB\r\n\r\n");
  }
}

// F is found by reading ahead, C2 sends A twice, and the RETURN lands on |GOTO E. Unlike a file,
// an inline script adds no closing CR LF. The V behind |EOF belongs to the menu again and sets
// ViewFlag.
TEST(ScriptLabels, Inline) {
  ScriptMachine s;
  const std::string sent = s.RunCommandFile(
      "SI\r\n"
      "|GOTO F\r\n"
      "skipped\r\n"
      "|LABEL F\r\n"
      "|LABEL TOP\r\n"
      "A\r\n"
      "|LOOP C2 TO 2 TOP\r\n"
      "|GOSUB S\r\n"
      "|GOTO E\r\n"
      "|LABEL S\r\n"
      "S\r\n"
      "|RETURN\r\n"
      "|LABEL E\r\n"
      "|EOF\r\n"
      "V\r\n");
  EXPECT_EQ(sent, "A\r\nA\r\nS\r\n");
  EXPECT_TRUE(s.p.flags.ViewFlag);
}

// The search for the label must not read beyond |EOF, or it would swallow the menu's V.
TEST(ScriptLabels, AnInlineGotoToAMissingLabelStopsAtEof) {
  ScriptMachine s;
  const std::string sent = s.RunCommandFile("SI\r\n|GOTO NOPE\r\nA\r\n|EOF\r\nV\r\n");
  EXPECT_EQ(sent, "");
  EXPECT_EQ(s.messages, std::vector<std::string>{"Label NOPE not found."});
  EXPECT_TRUE(s.p.flags.ViewFlag) << "the command file goes on after |EOF";
}

TEST(ScriptIf, OneLineForms) {
  // GE is strictly greater, so 5 GE 5 fails. -2*3 LT (1-2) compares -6 with -1. EXIST(s.txt) holds
  // because RunFile stores the script itself under that name. A false IF looks for the next ELSE
  // in the line without matching it to an inner IF, and ELSE needs a blank before the bar to
  // count.
  ExpectFileRuns({
      {"equal numbers", "|IF 5 EQ 5 |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"GE is greater than", "|IF 5 GE 5 |SEND \"Y\"\n", "\r\n"},
      {"not equal, with ELSE", "|IF 5 NE 4 |SEND \"Y\" ELSE |SEND \"N\"\n", "Y\r\n\r\n"},
      {"the ELSE part", "|IF 5 EQ 4 |SEND \"Y\" ELSE |SEND \"N\"\n", "N\r\n\r\n"},
      {"expressions, negative and less", "|IF -2*3 LT (1-2) THEN |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"texts", "|IF \"abc\" LT \"abd\" THEN |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"a shorter text is smaller", "|IF \"ab\" LT \"abc\" |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"texts differ by case", "|IF \"a\" EQ \"A\" |SEND \"Y\"\n", "\r\n"},
      {"the right text is cut to 40",
       "|IF \"" + std::string(40, 'x') + "\" EQ \"" + std::string(45, 'x') + "\" |SEND \"Y\"\n",
       "Y\r\n\r\n"},
      {"NOT K: no key waits", "|IF NOT K |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"C: nothing received", "|IF C |SEND \"Y\"\n", "\r\n"},
      {"EOF before any INFILE", "|IF EOF |SEND \"Y\"\n", "Y\r\n\r\n"},
      {"EXIST", "|IF EXIST(s.txt) |SEND \"Y\"\n|IF EXIST(none.txt) |SEND \"N\"\n", "Y\r\n\r\n"},
      {"an unknown operator holds for nothing",
       "|IF 1 XX 1 |SEND \"Y\"\n|IF NOT 1 XX 1 |SEND \"N\"\n", "N\r\n\r\n"},
      {"a failed IF without ELSE", "|IF 1 EQ 2 |SEND \"Y\"\nA\n", "A\r\n\r\n"},
      {"a failed IF takes the first ELSE of an inner IF",
       "|IF 1 EQ 2 |IF 1 EQ 1 |SEND \"A\" ELSE |SEND \"B\"\n", "B\r\n\r\n"},
      {"a failed IF skips an inner IF without THEN", "|IF 1 EQ 2 |IF 1 EQ 1 |SEND \"A\"\nB\n",
       "B\r\n\r\n"},
      {"IF in IF", "|IF 1 EQ 1 |IF 2 EQ 2 |SEND \"A\"\n", "A\r\n\r\n"},
      {"ELSE right before the bar loses it", "|IF 1 EQ 2 |SEND \"A\" ELSE|SEND \"B\"\n", "\r\n"},
      {"a syntax error ends the run",
       "|IF X |SEND \"A\"\nB\n",
       "",
       {"Syntax error in IF statement."}},
  });
}

TEST(ScriptIf, Blocks) {
  // No ENDIF follows, so the first false IF skips the other 19,999 and line A up to the end of the
  // file. Not even the closing CR LF is sent.
  std::string deep;
  for (int i = 0; i < 20'000; ++i)
    deep += "|IF 1 EQ 2\n";
  // While skipping, an IF with nothing after its condition opens a nested block, whose ELSE and
  // ENDIF do not count for the outer one. A one-line IF opens none; if it did, the next ENDIF
  // would be taken as its own and C would be lost.
  ExpectFileRuns({
      {"a false block runs its ELSE part", "|IF 1 EQ 2\nA\n|ELSE\nB\n|ENDIF\nC\n",
       "B\r\nC\r\n\r\n"},
      {"a true block skips its ELSE part", "|IF 1 EQ 1\nA\n|ELSE\nB\n|ENDIF\nC\n",
       "A\r\nC\r\n\r\n"},
      {"a skipped block skips a nested one whole",
       "|IF 1 EQ 2\n|IF 1 EQ 1\nA\n|ELSE\nB\n|ENDIF\nC\n|ELSE\nD\n|ENDIF\nE\n", "D\r\nE\r\n\r\n"},
      {"a nested one-line IF in a skipped block",
       "|IF 1 EQ 2\n|IF 1 EQ 1 |SEND \"A\"\nB\n|ENDIF\nC\n", "C\r\n\r\n"},
      {"ELSEWHERE in data ends the skip as ELSE does", "|IF 1 EQ 2\nA\nELSEWHERE\nB\n|ENDIF\n",
       "B\r\n\r\n"},
      {"ENDIF anywhere ends a skip", "|IF 1 EQ 1\nA\n|ELSE\nB\nxENDIFx\nC\n", "A\r\nC\r\n\r\n"},
      {"labels in a skipped block are not registered",
       "|IF 1 EQ 2\n|LABEL X\n|ENDIF\n|GOTO X\nA\n",
       "",
       {"Label X not found."}},
      {"IFs nested deeply, to the end of the file", deep + "A\n", ""},
  });
}

}  // namespace
}  // namespace quorvel
