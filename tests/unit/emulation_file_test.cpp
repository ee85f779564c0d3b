/*
 * Feeds small emulation files and menu keys to a test machine and compares the tables, settings
 * and screen that result. Keys are queued before the call that reads them, because the prompt and
 * the messages take them while LoadEmulationFile or EmulationMenu runs. Within one test the
 * machine, its tables and its settings carry over from load to load, and some lists of cases rely
 * on that order, for instance to see that a file not found empties what the load before it filled.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/command_file.h"
#include "forms/emulation_file.h"
#include "forms/emulation_menu.h"
#include "menu/main_menu.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TempDir;
using testing::TestMachine;

class EmulationFileTest : public ::testing::Test {
 protected:
  // Loads a file of that content through the prompt; keys answer the messages on the way.
  void Load(std::string_view content, std::string_view keys = "") {
    dir.Write("TEST.EMU", content);
    t.Type("test.emu\r");
    // One key for each message expected. A message that does not come leaves its key in the
    // buffer, where the next prompt would read it as part of a file name; the check below catches
    // that in the load that caused it.
    t.Type(keys);
    LoadEmulationFile(p);
    EXPECT_FALSE(p.pc.machine.keyboard.Available()) << "keys left that no message took";
  }
  bool Shows(std::string_view text) {
    for (int row = 1; row <= 25; ++row)
      if (t.Row(row).find(text) != std::string::npos) return true;
    return false;
  }
  // The codes of a table that are present.
  template <typename Table>
  static std::vector<int> Present(const Table& table) {
    // Built in ascending order of the index, whatever the order in the file: the pairs 27 10 and
    // 12 1 give {12, 27}. Expected lists have to be written that way too.
    std::vector<int> codes;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].present) codes.push_back(static_cast<int>(i));
    return codes;
  }

  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  EmulationState& e = p.emulation;
};

using Codes = std::vector<int>;

// The cases show the format. 131 and 132 start lists of code and action pairs, 135 and 136 give a
// key and the codes of its text, 128 begins a comment, and 129, 133, 134 and 138 set one value
// each. A command such as 135 or 137 where a further code could stand ends the list and is then
// carried out; 200 just ends it.
TEST_F(EmulationFileTest, CommandsFillTheTablesAndSettings) {
  struct Case {
    const char* name;
    std::string file;
    std::string keys;     // for the messages it gives
    std::string message;  // a text on the screen afterwards, or none
    std::function<void(const EmulationState&)> check;
  };
  const Case cases[] = {
      {"127 where a code stands is skipped without an action", "131 127 5 6 200", "", "",
       [](const EmulationState& s) {
         // The 127 goes alone and takes no action with it, so the pairs fall into step again at 5
         // 6. Had it been paired with 5, code 5 would be missing here.
         EXPECT_EQ(Present(s.ReceiveTable), Codes{5});
         EXPECT_EQ(s.ReceiveTable[5].action, 6);
       }},
      {"127 where an action stands is an action", "131 1 1 2 127 200", "", "",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ReceiveTable), (Codes{1, 2}));
         EXPECT_EQ(s.ReceiveTable[1].action, 1);
         EXPECT_EQ(s.ReceiveTable[2].action, 127);
       }},
      {"the first code of a key is taken even above 127", "135 5 200 201", "", "",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ControlKeyTable), Codes{5});
         // 200 is 0xC8. Further on it would end the text, but as the first code after the key it
         // is the text; the 201 behind it adds nothing.
         EXPECT_EQ(s.ControlKeyTable[5].text, "\xC8");
       }},
      {"the end of the file ends a list", "131 27 10 12", "", "",
       [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{27}); }},
      {"1 to 127 as a command stops the load", "131 65 1 200\r\n5 131 66 2 200", "x",
       "Error in Emulation File [5]",
       [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{65}); }},
      {"only 137", "137", "", "",
       [](const EmulationState& s) {
         EXPECT_TRUE(s.RowFirst);
         EXPECT_EQ(Present(s.ReceiveTable), Codes{});
         EXPECT_EQ(Present(s.LeadInTable), Codes{});
         EXPECT_EQ(Present(s.ControlKeyTable), Codes{});
         EXPECT_EQ(Present(s.ExtendedKeyTable), Codes{});
       }},
      {"a comment runs to the end of its line, and of the file",
       "128 131 66 2 is no list\n131 65 1 128 neither is 131 67 3", "", "",
       [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{65}); }},
      {"the example: ESC Y addressing, ESC A and B, form feed, Backspace sends DEL",
       "128 a VT52 of sorts\r\n131 27 10 12 1 200\r\n132 89 4 65 13 66 14 200\r\n"
       "135 8 127 200\r\n137\r\n129 32\r\n",
       "", "",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ReceiveTable), (Codes{12, 27}));
         EXPECT_EQ(s.ReceiveTable[27].action, 10);
         EXPECT_EQ(s.ReceiveTable[12].action, 1);
         EXPECT_EQ(Present(s.LeadInTable), (Codes{65, 66, 89}));
         EXPECT_EQ(s.LeadInTable[89].action, 4);
         EXPECT_EQ(s.ControlKeyTable[8].text, "\x7f");
         EXPECT_TRUE(s.RowFirst);
         EXPECT_EQ(s.CursorOffset, 32);
       }},
      {"settings take their low 8 bits; 130 reads a number for nothing",
       "129 288 133 -1 134 2 138 83 130 131 0 -7 140", "", "",
       [](const EmulationState& s) {
         // 288 is 256 + 32, so 32 is left; the low byte of -1 is 255.
         EXPECT_EQ(s.CursorOffset, 32);
         EXPECT_EQ(s.DiscardMarker, 255);
         EXPECT_EQ(s.AttributeGap, 2);
         EXPECT_EQ(s.PrefixKeyScan, 83);
         // 130 swallows the 131, so no list is open and 0, -7 and 140 stand as commands. They pass
         // without a message, unlike 1 to 127, which stop the load.
         EXPECT_EQ(Present(s.ReceiveTable), Codes{}) << "131 after 130 was its number";
       }},
      {"a key text keeps six characters", "136 59 49 50 51 52 53 54 55 56 200 136 127 65", "", "",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ExtendedKeyTable), (Codes{59, 127}));
         EXPECT_EQ(s.ExtendedKeyTable[59].text, "123456");
         EXPECT_EQ(s.ExtendedKeyTable[127].text, "A");
       }},
      {"text that is not a number stops the load and names its line",
       "131 65 1\n  132 x1 5 200\n131 66 2", "x",
       "Error in Emulation File line 2 : \"x1\" is not a number",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ReceiveTable), Codes{65});
         EXPECT_EQ(Present(s.LeadInTable), Codes{});
       }},
      {"a number beyond 16 bits stops the load", "\n\n129 70000 131 65 1", "x",
       "Error in Emulation File line 3 : 70000 is out of range",
       [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{}); }},
      {"codes of 0 and below are skipped with their actions, and the load goes on",
       "131 0 5\n-3 6 65 7 200", "xy",
       "Error in Emulation File line 2 : code -3 is outside the table, skipped",
       [](const EmulationState& s) {
         EXPECT_EQ(Present(s.ReceiveTable), Codes{65});
         EXPECT_EQ(s.ReceiveTable[65].action, 7);
       }},
      {"keys outside their tables are skipped with their codes",
       "135 0 65 135 32 66 67 136 128 68 136 -1 69 135 3 70", "wxyz",
       "Error in Emulation File line 1 : key -1 is outside the table, skipped",
       [](const EmulationState& s) {
         // Refused are 0 and 32 for 135, and 128 and -1 for 136: four messages, four keys. The
         // codes after a refused key go with it; otherwise 65 would stand as a command and stop
         // the load.
         EXPECT_EQ(Present(s.ControlKeyTable), Codes{3});
         EXPECT_EQ(s.ControlKeyTable[3].text, "F");
         EXPECT_EQ(Present(s.ExtendedKeyTable), Codes{});
       }},
      {"Ctrl-Z ends the text",
       "131 65 1\r\n\x1a"
       "garbage",
       "", "", [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{65}); }},
      {"a missing file leaves the tables empty", "", "", "",
       [](const EmulationState& s) { EXPECT_EQ(Present(s.ReceiveTable), Codes{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.pc().crt.ClrScr();
    // Every load starts from empty tables and RowFirst off.
    e.ReceiveTable[99] = {1, 1};
    e.ControlKeyTable[1] = {1, "z"};
    e.RowFirst = true;
    // 0x52 is 82, so the 83 expected of 138 has to come from the file.
    e.PrefixKeyScan = 0x52;
    if (c.file.empty()) {
      t.Type("absent.emu\r");
      LoadEmulationFile(p);
      EXPECT_TRUE(Shows("Fileabsent.emu not found"));
    } else {
      Load(c.file, c.keys);
    }
    if (!c.message.empty()) {
      EXPECT_TRUE(Shows(c.message)) << t.Row(13) << "\n" << t.Row(14) << "\n" << t.Row(15);
    } else {
      EXPECT_FALSE(Shows("Error")) << t.Row(13);
    }
    c.check(e);
  }
}

TEST_F(EmulationFileTest, TheErrorLineFollowsANewLine) {
  Load("5", "x");
  // The prompt stands on row 12 with the answer typed after it, Enter ends that row, and
  // the error comes after a new line.
  EXPECT_EQ(t.Row(12).substr(9, 26), "Enter file name : test.emu");
  EXPECT_EQ(t.Row(13).substr(0, 27), std::string(27, ' '));
  EXPECT_EQ(t.Row(14).substr(0, 27), "Error in Emulation File [5]");
  EXPECT_EQ(t.Row(15).substr(0, 19), "Any key to continue");
}

TEST_F(EmulationFileTest, AnActionRunsWhileTheFileIsRead) {
  t.pc().crt.Write("old text");
  // 139 carries out the action after it at once. The order counts: the second one reports column
  // 1, row 1 because the first has cleared the screen after the prompt was written.
  dir.Write("TEST.EMU", "139 1 128 clear the screen\n139 19");
  t.Type("test.emu\r");
  LoadEmulationFile(p);
  EXPECT_EQ(t.Row(1).substr(0, 8), "        ");
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x1f\x01\x01") << "the cursor report from home";
}

TEST_F(EmulationFileTest, ThePlainNameIsLookedForHereAndThenWithTheProgram) {
  TempDir installed;  // the program's data directory, apart from the current one
  std::filesystem::create_directory(installed.Path() / "emulations");
  installed.Write("emulations/Shipped.EMU", "131 66 1");
  p.startup.DataDirectory = installed.Path().string();
  struct Case {
    const char* name;
    std::string answer;
    // Tells which copy was read: 65 is in the file here, 66 in those with the program, and an
    // empty list means that none was found.
    Codes loaded;
  };
  dir.Write("both.emu", "131 65 1");
  installed.Write("emulations/both.emu", "131 66 1");
  const Case cases[] = {
      {"only with the program, in any case", "SHIPPED.EMU", {66}},
      {"here first", "both.emu", {65}},
      {"a name with a directory is not looked for elsewhere", "./shipped.emu", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.Type(c.answer + "\r");
    LoadEmulationFile(p);
    EXPECT_EQ(Present(e.ReceiveTable), c.loaded);
  }
}

TEST_F(EmulationFileTest, LoadingAgainStartsFromEmptyTablesAndKeepsTheSettings) {
  Load("131 65 1 137 129 32 133 7 134 1 138 59");
  Load("132 66 2");
  EXPECT_EQ(Present(e.ReceiveTable), Codes{});
  EXPECT_EQ(Present(e.LeadInTable), Codes{66});
  // RowFirst goes with the tables: the second file has no 137, so it is off. The four values below
  // are settings and outlast the load.
  EXPECT_FALSE(e.RowFirst);
  EXPECT_EQ(e.CursorOffset, 32);
  EXPECT_EQ(e.DiscardMarker, 7);
  EXPECT_EQ(e.AttributeGap, 1);
  EXPECT_EQ(e.PrefixKeyScan, 59);
}

TEST_F(EmulationFileTest, TheMenuTurnsEmulationOnOffOrLoads) {
  dir.Write("TEST.EMU", "131 65 1");
  struct Case {
    const char* name;
    std::string keys;
    bool active;
    Codes loaded;
  };
  const Case cases[] = {
      {"1 straight after start: on, with empty tables", "1", true, {}},
      {"3 loads a file", "3test.emu\r", true, {65}},
      {"0 turns it off and keeps the tables", "0", false, {65}},
      {"1 turns the same tables on again", "1", true, {65}},
      {"any other key loads too", "xabsent.emu\r", true, {}},
  };
  // Each case starts from the tables the last one left: 0 keeps the 65 that 3 loaded, 1 uses it
  // again, and the missing file at the end empties them while emulation is still turned on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both differ from the values of the off state, so the checks below see that 0 puts back 254
    // and AutoWrap and that the other choices leave them alone.
    e.DiscardMarker = 7;
    e.AutoWrap = false;
    t.Type(c.keys);
    EmulationMenu(p);
    EXPECT_EQ(p.flags.EmulationActive, c.active);
    EXPECT_EQ(Present(e.ReceiveTable), c.loaded);
    EXPECT_EQ(e.DiscardMarker, c.active ? 7 : 254);
    EXPECT_EQ(e.AutoWrap, !c.active);
  }
}

// Letter, choice and file name from a command file, as a profile would set emulation up.
TEST_F(EmulationFileTest, ACommandFileChoosesAndLoads) {
  dir.Write("TEST.EMU", "131 65 1");
  dir.Write("run.cmd", "M3test.emu\r\nM0\r\n");
  Text line = "run.cmd";
  OpenCommandFile(p, false, line);
  MenuCycle(p);
  EXPECT_TRUE(p.flags.EmulationActive);
  EXPECT_EQ(Present(e.ReceiveTable), Codes{65});
  MenuCycle(p);
  EXPECT_FALSE(p.flags.EmulationActive);
  EXPECT_EQ(Present(e.ReceiveTable), Codes{65});
}

TEST_F(EmulationFileTest, TheMenuIsDrawnWithItsThreeChoices) {
  t.Type("1");
  EmulationMenu(p);
  EXPECT_EQ(t.Row(1).substr(0, 28), " 0   Turn off Emulation Mode");
  EXPECT_EQ(t.Row(3).substr(0, 24), " 1   Return to Main Menu");
  EXPECT_EQ(t.Row(5).substr(0, 24), " 3   Emulation file name");
  EXPECT_EQ(t.Row(7).substr(0, 21), " Enter your choice : ");
  // Column 2 holds the digit of a choice and column 6 the first letter of its text.
  EXPECT_EQ(t.Attr(2, 1), t.Attr(2, 3)) << "the letters highlighted alike";
  EXPECT_NE(t.Attr(2, 1), t.Attr(6, 1));
}

}  // namespace
}  // namespace quorvel
