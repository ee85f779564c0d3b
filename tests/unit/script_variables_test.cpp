// The script's variables, counters and stacks: SET in every form (the virtual PC's ports and
// memory among them), INC and DEC, PUSH and POP, CLEAR, the text edits and READKBD.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pc/memory.h"
#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// One row of a table that ExpectVariables runs: a script, and the state it must leave behind. The
// script's lines carry no leading bar, because the runner puts NO DATA in front of them.
struct VariableCase {
  const char* name;
  std::string script;
  std::map<int, std::string> texts;      // %n afterwards
  // Counters are 16 bits wide, which the wrap-around case depends on.
  std::map<int, std::int16_t> counters;  // Cn afterwards
  // A row that leaves this out still makes a claim: its script must raise no message.
  std::vector<std::string> messages = {};
};

// Runs each row on a new machine, so no variable, counter or stack entry carries over from one row
// to the next. Only the variables a row lists are compared; to show that something stayed
// untouched, a row has to name it with its starting value.
void ExpectVariables(const std::vector<VariableCase>& cases) {
  for (const VariableCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    // These starting values are part of every table below: rows that expect "ABCD", "five", 33 or
    // 9 without setting them rely on these four lines, so changing one breaks such rows.
    s.p.shared.TextVariables[1] = "ABCD";
    s.p.shared.TextVariables[5] = "five";
    s.p.shared.Counters[3] = 33;
    s.p.shared.Counters[9] = 9;
    // After NO DATA a line without a bar is taken as a command instead of being sent as data.
    s.RunFile("|NO DATA\n" + c.script);
    for (const auto& [n, text] : c.texts)
      EXPECT_EQ(s.p.shared.TextVariables[static_cast<std::size_t>(n)].Str(), text) << "%" << n;
    for (const auto& [n, value] : c.counters)
      EXPECT_EQ(s.p.shared.Counters[static_cast<std::size_t>(n)], value) << "C" << n;
    EXPECT_EQ(s.messages, c.messages);
  }
}

TEST(ScriptVariables, SetIncDec) {
  // INC and DEC start from 2*3+1 = 7 and go 8, 9, 8. In the wrapping row 32767 + 1 gives -32768,
  // and -32767 less 2 passes -32768 and comes out as 32767.
  ExpectVariables({
      {"a text as it stands", "SET %1=HELLO WORLD", {{1, "HELLO WORLD"}}, {}},
      {"blanks after the = stay", "SET %5=  ABC", {{5, "  ABC"}}, {}},
      {"quotes are text", "SET %2=\"q\" 13", {{2, "\"q\" 13"}}, {}},
      {"the number is an expression", "SET %(2+1)=x", {{3, "x"}}, {}},
      {"an empty value", "SET %1=", {{1, ""}}, {}},
      {"without = nothing is assigned", "SET %1\nSET C9", {{1, "ABCD"}}, {{9, 9}}},
      {"a counter from an expression", "SET C2=4*5", {}, {{2, 20}}},
      {"INC and DEC", "SET C1=2*3+1\nINC C1\nINC C1\nDEC C1", {}, {{1, 8}}},
      {"arithmetic wraps",
       "SET C1=32767\nINC C1\nSET C2=-32767\nDEC C2\nDEC C2",
       {},
       {{1, -32768}, {2, 32767}}},
      {"a value that is no expression is 0", "SET C9=X", {}, {{9, 0}}},
      {"numbers outside 0..31 name nothing",
       "SET %32=x\nSET C-1=5\nINC C40\nDEC C32",
       {{1, "ABCD"}, {5, "five"}},
       {{3, 33}, {9, 9}}},
      {"SET with another letter does nothing", "SET Q=1\nSET =1\nSET", {{1, "ABCD"}}, {}},
  });
}

TEST(ScriptVariables, SetTheSettings) {
  ScriptMachine s;
  s.RunFile("|SET K=" + std::string(40, 'K') +
            "\n|SET B=2\n|SET F=14\n|SET S=3\n|SET E=0\n|SET O=2\n|SET R=3\n");
  // Of the 40 characters given, the first 32 are kept.
  EXPECT_EQ(s.p.terminal.FunctionKeyFileName.Str(), std::string(32, 'K'));
  EXPECT_EQ(s.p.console.MainBackground, 2);
  EXPECT_EQ(s.p.console.NormalText, 14);
  EXPECT_EQ(s.p.console.AlternateBackground, 3);
  EXPECT_FALSE(s.p.flags.EchoOn);
  // The script counts ports from 1 and the index from 0, so SET O=2 gives 1.
  EXPECT_EQ(s.p.serial.PortIndex, 1);
  EXPECT_EQ(s.p.shared.ExitCode, 3);
  // The attribute is background * 16 + text colour: 2 * 16 + 14 = 46, which is 0x2E.
  EXPECT_EQ(s.p.pc.crt.TextAttr(), 0x2E) << "the main background and the normal text colour";

  // This second run uses the same machine, so the port chosen above is still set when the two
  // refused numbers arrive.
  s.RunFile("|SET E=1\n|SET O=3\n|SET O=0\n|SET R=-1\n");
  EXPECT_TRUE(s.p.flags.EchoOn);
  EXPECT_EQ(s.p.serial.PortIndex, 1) << "there is no COM3, and no COM0";
  EXPECT_EQ(s.p.shared.ExitCode, -1);
}

TEST(ScriptVariables, SetPortsAndMemoryOfTheVirtualPc) {
  ScriptMachine s;
  pc::Machine& machine = s.m.machine();
  // Scripts give addresses in decimal: 1016 is 0x3F8 and 47104 is segment 0xB800, the text screen.
  // A row takes 80 * 2 = 160 bytes, so offset 162 is the second row's second character and 163 its
  // attribute.
  const std::string sent = s.RunFile(
      "|NO DATA\n"
      "SET P[1016]=65\n"         // COM1's transmit register
      "SET P[1016]=322\n"        // the low 8 bits: B
      "SET M[47104:162]=90\n"    // row 2, column 2 of the screen
      "SET M[47104 : 163]=31\n"  // its attribute
      "SET P[984]=9\n"           // the CGA mode port
      "SET P[1234]=7\n"          // nothing there
      "SET P[1016]\n");          // no value: nothing written
  // 65 is A, and 322 is 256 + 66, whose low byte is B. Under NO DATA the end of the file adds no
  // line end.
  EXPECT_EQ(sent, "AB");
  EXPECT_EQ(s.p.pc.crt.CharAt(2, 2), 'Z');
  EXPECT_EQ(s.p.pc.crt.AttrAt(2, 2), 0x1F);
  EXPECT_EQ(machine.CgaMode(), 9);
  // A port with no device behind it reads as 0xFF, so the 7 written to it has left no trace.
  EXPECT_EQ(machine.In(1234), 0xFF);

  // The 8259 mask as the driver left it, read back after a script writes it.
  s.RunFile("|SET P[33]=239\n");
  // 33 is 0x21 and 239 is 0xEF, in which only bit 4 is clear, the mask bit of COM1's interrupt.
  EXPECT_EQ(machine.In(0x21), 0xEF);
}

TEST(ScriptVariables, Stacks) {
  // Texts and counters have separate stacks, so in the row that pops C1 the pushed %1 does not
  // help and the run ends before C9 changes. In the last row the POP into C99 takes nothing off,
  // and C5 still gets the 33.
  ExpectVariables({
      {"PUSH %1, change, POP %1", "PUSH %1\nSET %1=x\nPOP %1", {{1, "ABCD"}}, {}},
      {"PUSH C3 and POP C4 copy through the stack", "PUSH C3\nPOP C4", {}, {{3, 33}, {4, 33}}},
      {"last in, first out", "PUSH %1\nPUSH %5\nPOP %2\nPOP %3", {{2, "five"}, {3, "ABCD"}}, {}},
      {"the two stacks are apart", "PUSH %1\nPUSH C9\nPOP C2\nPOP %2", {{2, "ABCD"}}, {{2, 9}}},
      {"POP % on an empty stack ends the run",
       "POP %1\nSET %1=after",
       {{1, "ABCD"}},
       {},
       {"POP % without a PUSH % ."}},
      {"POP C on an empty stack ends the run",
       "PUSH %1\nPOP C1\nSET C9=1",
       {},
       {{9, 9}},
       {"POP C without a PUSH C ."}},
      {"a POP into no variable leaves the value on the stack",
       "PUSH C3\nPOP C99\nPOP C5",
       {},
       {{5, 33}}},
  });
}

TEST(ScriptVariables, PushWithoutPopInALoopEndsTheRun) {
  ScriptMachine s;
  // The script has no way out of its own; only the stack's limit stops the loop.
  s.RunFile("|LABEL TOP\n|PUSH C1\n|GOTO TOP\n");
  EXPECT_EQ(s.messages, std::vector<std::string>{"Too many PUSHes without a POP."});
}

TEST(ScriptVariables, Clear) {
  ScriptMachine s;
  // Everything is filled first, so that each later difference must come from a CLEAR.
  for (int n = 0; n < 32; ++n) {
    s.p.shared.TextVariables[static_cast<std::size_t>(n)] = "v";
    s.p.shared.Counters[static_cast<std::size_t>(n)] = 7;
  }
  // C30,C40 is cut to C30 and C31, and the last command, with an unknown letter, changes nothing.
  s.RunFile("|CLEAR %2,%4\n|CLEAR C30,C40\n|CLEAR %5,%3\n|CLEAR X\n");
  std::string texts;
  // Character n of the string stands for %n, starting at %0, so the three dashes are %2 to %4.
  for (const Text& v : s.p.shared.TextVariables)
    texts += v.Empty() ? '-' : 'v';
  EXPECT_EQ(texts, "vv---vvvvvvvvvvvvvvvvvvvvvvvvvvv") << "%2..%4; a > b clears nothing";
  EXPECT_EQ(s.p.shared.Counters[29], 7);
  EXPECT_EQ(s.p.shared.Counters[30], 0);
  EXPECT_EQ(s.p.shared.Counters[31], 0) << "the range ends at C31";

  // Both flags are set to the opposite of what CLEAR T must leave, so the checks cannot pass by
  // default.
  s.p.flags.DisplayOn = false;
  s.p.flags.ViewFlag = true;
  s.RunFile("|CLEAR T\n");
  EXPECT_TRUE(s.p.flags.DisplayOn);
  EXPECT_FALSE(s.p.flags.ViewFlag);

  // The flag is raised again because CLEAR A has to lower it as well as empty all 32 variables and
  // counters.
  s.p.flags.ViewFlag = true;
  s.RunFile("|CLEAR A\n");
  for (std::size_t n = 0; n < 32; ++n) {
    EXPECT_TRUE(s.p.shared.TextVariables[n].Empty()) << n;
    EXPECT_EQ(s.p.shared.Counters[n], 0) << n;
  }
  EXPECT_FALSE(s.p.flags.ViewFlag);
}

TEST(ScriptVariables, TextEdits) {
  // Positions count from 1, and INSERT puts its text before the given one: AB + XY + CD. In the
  // row cut at 255, x is padded to 254, two characters make 256, and the last blank is lost. TRIM
  // takes blanks from one side until the length is reached or another character is met.
  ExpectVariables({
      {"INSERT in the middle", "INSERT XY,%1,3", {{1, "ABXYCD"}}, {}},
      {"INSERT past the end appends", "INSERT XY,%1,9", {{1, "ABCDXY"}}, {}},
      {"INSERT before position 1 goes in front", "INSERT XY,%1,-4", {{1, "XYABCD"}}, {}},
      {"INSERT takes its text literally", "INSERT \"a b\" 13,%1,1", {{1, "\"a b\" 13ABCD"}}, {}},
      {"INSERT without its commas does nothing", "INSERT XY", {{1, "ABCD"}}, {}},
      {"INSERT is cut at 255",
       "SET %2=x\nPAD %2,R,254\nINSERT AB,%2,1",
       {{2, "ABx" + std::string(252, ' ')}},
       {}},
      {"DELETE", "DELETE %1,2,2", {{1, "AD"}}, {}},
      {"DELETE past the end", "DELETE %1,9,2", {{1, "ABCD"}}, {}},
      {"DELETE of nothing", "DELETE %1,2,0", {{1, "ABCD"}}, {}},
      {"DELETE from below 1 counts from 1", "DELETE %1,-3,1", {{1, "BCD"}}, {}},
      {"DELETE more than there is", "DELETE %1,3,200", {{1, "AB"}}, {}},
      {"TRIM L to 0", "SET %2=   ab  \nTRIM %2,L,0", {{2, "ab  "}}, {}},
      {"TRIM R keeps the length", "SET %2=ab     \nTRIM %2,R,3", {{2, "ab "}}, {}},
      {"TRIM with a negative length", "SET %2=ab  \nTRIM %2,R,-5", {{2, "ab"}}, {}},
      {"PAD R", "SET %2=ABC\nPAD %2,R,6", {{2, "ABC   "}}, {}},
      {"PAD L", "SET %2=ABC\nPAD %2,L,6", {{2, "   ABC"}}, {}},
      {"PAD never cuts", "PAD %1,R,2", {{1, "ABCD"}}, {}},
      {"PAD to at most 255", "PAD %1,R,1000", {{1, "ABCD" + std::string(251, ' ')}}, {}},
      {"UPSTR", "SET %2=abc xyz 1\nUPSTR %2", {{2, "ABC XYZ 1"}}, {}},
      {"edits of no variable",
       "INSERT X,%32,1\nDELETE %-1,1,1\nTRIM %99,L,0\nUPSTR %40",
       {{1, "ABCD"}},
       {}},
  });
}

TEST(ScriptVariables, ReadKbdReadsTheKeyboardAlsoUnderACommandFile) {
  ScriptMachine s;
  // Each answer is typed once the question is on the screen: the run's keyboard checks would
  // take keys typed ahead.
  std::vector<std::string> answers = {"typed line\r", "k"};
  s.onTick = [&] {
    pc::Crt& crt = s.p.pc.crt;
    // The cursor stands two columns past the question mark, behind one blank. Requiring an empty
    // keyboard buffer keeps the second answer back until the first has been taken.
    if (!answers.empty() && crt.CharAt(crt.WhereX() - 2, crt.WhereY()) == '?' &&
        !s.m.machine().keyboard.Available()) {
      s.m.machine().keyboard.PushText(answers.front());
      // Each answer is dropped once typed, so the next question gets the next one.
      answers.erase(answers.begin());
    }
  };
  // The script comes from a command file, yet both answers must come from the keyboard. The second
  // has no Enter, as READKBD C takes a single key.
  s.RunCommandFile(
      "SI\r\n"
      "|READKBD %2\r\n"
      "|READKBD C %3\r\n"
      "|EOF\r\n");
  EXPECT_EQ(s.p.shared.TextVariables[2].Str(), "typed line");
  EXPECT_EQ(s.p.shared.TextVariables[3].Str(), "k");
}

}  // namespace
}  // namespace quorvel
