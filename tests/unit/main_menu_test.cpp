#include <gtest/gtest.h>

#include <filesystem>

#include "app/startup.h"
#include "menu/main_menu.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;
using testing::TestMachineOptions;

// Runs the program until it ends; the exit status, or -1 when it waited for more keys.
int RunUntilEnd(TestMachine& t) {
  try {
    RunProgram(t.program());
  } catch (const pc::ProcessExit& exit) {
    // The I/O is stopped on this path alone. After a stall the machine stays live, so a test can
    // type more keys and call RunUntilEnd again, as the COMSPEC test does.
    t.machine().StopIo();
    return exit.Status();
  } catch (const pc::Stalled&) {
    // -1 cannot be mistaken for an exit status expected here; those are 0, 1 and 143.
    return -1;
  }
}

TEST(MainMenu, IsDrawnWithItsHeadingsEntriesAndViewFlag) {
  InTempDir dir;
  TestMachine t;
  EXPECT_EQ(RunUntilEnd(t), -1);
  // Row counts from 1 but the string it returns counts from 0, so index 25 is screen column 26,
  // the column whose attribute is checked below.
  EXPECT_EQ(t.Row(1).substr(25, 21), "QUORVEL Version 2.4B2");
  struct Line {
    int row;
    int column;
    const char* text;
  };
  // Columns count from 1 and the leading blank belongs to the text: " S   Send a File" at column 1
  // puts the letter S in column 2 and its label from column 6 on, which is where the attribute
  // checks look.
  const Line lines[] = {
      {3, 1, "File Selections "},
      {5, 1, " S   Send a File"},
      {7, 1, " R   Receive a File"},
      {9, 1, " P   Print a File"},
      {11, 1, " O   Open Term Save File"},
      {13, 1, " C   Close Receive/Save File"},
      {15, 1, " Y   Erase a File"},
      {3, 40, " Execution Selections"},
      {5, 40, " X   Execute Batch Command File"},
      {7, 40, " T   Terminal Mode"},
      {9, 40, " V   Change View Flag"},
      {11, 40, " B   Set Baud Rate"},
      {13, 40, " D   Use Auto Dial Modem"},
      {15, 40, " M   Enter Emulation Mode"},
      {17, 40, " U   Run Dos Command line"},
      {19, 40, " H   Enter Host / Remote Mode"},
      {17, 1, " Misc Selections"},
      {19, 1, " F   Add Form Feed to Save File"},
      {21, 1, " I   Set Time of Day to Delay to"},
      {25, 6, " E   Return to DOS(Reset Modem)"},
      {25, 46, " N   Return to DOS(No Modem Reset)"},
      {9, 64, "Viewflag  FALSE"},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    std::string text = line.text;
    EXPECT_EQ(t.Row(line.row).substr(line.column - 1, text.size()), text);
  }
  // Attr takes the column first and then the row, the reverse of the table above. Both values
  // share the background digit 7 and differ in the foreground digit.
  EXPECT_EQ(t.Attr(26, 1), 0x74) << "heading in the highlight colour";
  EXPECT_EQ(t.Attr(2, 5), 0x74) << "menu letter";
  EXPECT_EQ(t.Attr(6, 5), 0x71) << "menu label";
  EXPECT_EQ(t.Attr(64, 9), 0x71) << "Viewflag in the normal colour";
  // "Viewflag" and two blanks take ten columns from 64, so the value starts at 74.
  EXPECT_EQ(t.Attr(74, 9), 0x74) << "its value highlighted";
  EXPECT_EQ(t.Attr(80, 24), 0x71) << "the whole screen has the main background";
  // The cursor must rest at the top left, because MenuCommand echoes the chosen letter at the
  // cursor.
  EXPECT_EQ(t.pc().crt.WhereX(), 1);
  EXPECT_EQ(t.pc().crt.WhereY(), 1);
}

TEST(MainMenu, VTogglesTheViewFlagAndOtherKeysAreIgnored) {
  struct Case {
    const char* keys;
    const char* status;
  };
  // Each v or V flips the flag, which starts as FALSE: one gives TRUE, two give FALSE, three give
  // TRUE. "TRUE " is padded to the width of "FALSE" so that the 15 columns compared are the same
  // for each case.
  for (Case c : {Case{"v", "TRUE "}, Case{"V1!\x1b\tv", "FALSE"}, Case{"VaV;V", "TRUE "}}) {
    SCOPED_TRACE(c.keys);
    InTempDir dir;
    TestMachine t;
    t.Type(c.keys);
    EXPECT_EQ(RunUntilEnd(t), -1);
    EXPECT_EQ(t.Row(9).substr(63, 15), std::string("Viewflag  ") + c.status);
  }
}

TEST(MainMenu, TheChosenLetterIsEchoedAtTheTopLeft) {
  InTempDir dir;
  TestMachine t;
  // B re-applies the settings; the echoed letter is on screen until the menu is drawn again.
  t.Type("A");
  // This run brings the program through start-up to an idle menu. The commands are then called
  // directly, so no redraw follows to cover the echoed letter.
  EXPECT_EQ(RunUntilEnd(t), -1);
  t.pc().crt.GotoXY(1, 1);
  MenuCommand(t.program(), 'q');
  EXPECT_EQ(t.Row(1)[0], 'Q');
  t.program().flags.DisplayOn = false;
  // With the cursor back on the Q, an echoed W would overwrite it; the Q that remains shows that
  // nothing was written.
  t.pc().crt.GotoXY(1, 1);
  MenuCommand(t.program(), 'w');
  EXPECT_EQ(t.Row(1)[0], 'Q') << "nothing is echoed with the display off";
}

TEST(MainMenu, ArrowAndFunctionKeysRunNoCommand) {
  InTempDir dir;
  TestMachine t;
  // Their scan codes are the letters P, H, D and S.
  for (std::uint8_t scan : {pc::scan::kDown, pc::scan::kUp, pc::scan::kF10, pc::scan::kDelete})
    t.TypeExtended(scan);
  // Had one of the four keys opened a prompt, this V would have gone into the answer and the flag
  // would still read FALSE.
  t.Type("V");
  EXPECT_EQ(RunUntilEnd(t), -1);
  EXPECT_EQ(t.Row(9).substr(63, 14), "Viewflag  TRUE");
  EXPECT_EQ(t.Row(1).substr(25, 7), "QUORVEL") << "still the menu, no prompt of another command";
}

TEST(MainMenu, ZWithoutACommandFileOnlyEchoes) {
  InTempDir dir;
  TestMachine t;
  t.Type("z");
  EXPECT_EQ(RunUntilEnd(t), -1);
  // In a command file Z turns the display off, as the quiet.cmd test below shows. At the keyboard
  // it must leave the display on, or the menu would not come back.
  EXPECT_TRUE(t.program().flags.DisplayOn);
  EXPECT_EQ(t.Row(1).substr(25, 7), "QUORVEL") << "the menu is drawn again";
}

TEST(MainMenu, EDropsDtrWhileNAndCtrlCLeaveItOn) {
  struct Case {
    const char* keys;
    bool dtrAfter;
  };
  // Status 0 is common to all four keys, so DTR is what tells them apart: E in either case lowers
  // it, N and Ctrl-C keep it up.
  for (Case c : {Case{"E", false}, Case{"e", false}, Case{"N", true}, Case{"\x03", true}}) {
    SCOPED_TRACE(c.keys);
    InTempDir dir;
    TestMachine t;
    t.Type(c.keys);
    EXPECT_EQ(RunUntilEnd(t), 0);
    EXPECT_EQ(t.com1().Dtr(), c.dtrAfter);
    // Either way the port is given back: the vector and the interrupt mask are restored.
    EXPECT_EQ(t.machine().ReadVector(0x0C), pc::kBiosDummyInterrupt);
    // COM1 uses IRQ 4, hence vector 0x0C (8 + 4) and bit 4 (0x10) of the interrupt mask at port
    // 0x21. A set bit means the interrupt is disabled.
    EXPECT_TRUE(t.machine().In(0x21) & 0x10);
    EXPECT_EQ(t.Row(1), std::string(80, ' ')) << "the screen is cleared";
  }
}

TEST(MainMenu, ASignalEndsTheProgramThroughShutDown) {
  InTempDir dir;
  TestMachine t;
  t.machine().RequestTermination(15);
  // 128 plus the signal number, here 143, is the shell's convention for a process ended by a
  // signal. No key was typed, so the request alone must end the wait.
  EXPECT_EQ(RunUntilEnd(t), 128 + 15);
  EXPECT_EQ(t.machine().ReadVector(0x0C), pc::kBiosDummyInterrupt);
}

TEST(StartUp, WithoutAProfileTheDefaultSettingsAreApplied) {
  InTempDir dir;
  TestMachine t;
  EXPECT_EQ(RunUntilEnd(t), -1);
  // The fields are speed, data bits, parity and stop bits.
  EXPECT_EQ(t.com1().Settings(), (pc::LineSettings{1200, 7, 'O', 2}));
  EXPECT_TRUE(t.com1().Dtr());
  EXPECT_EQ(t.machine().ReadVector(0x0C), t.program().serial.ReceiveInterruptAddress);
  EXPECT_EQ(t.program().serial.WordSizeCode, 0) << "XMODEM stays refused until a choice";
  EXPECT_EQ(t.program().serial.ReceiveRing[100], ' ') << "the ring starts full of spaces";
}

TEST(StartUp, AnEmptyComspecStopsBeforeThePortIsTouched) {
  for (const auto& environment :
       {std::vector<std::string>{"COMSPEC="}, std::vector<std::string>{}}) {
    InTempDir dir;
    TestMachineOptions options;
    options.environment = environment;
    TestMachine t(options);
    EXPECT_EQ(RunUntilEnd(t), -1) << "the message waits for a key";
    EXPECT_EQ(t.Row(1).substr(0, 33), "COMSPEC not found. QUORVEL abort.");
    t.Type("k");
    EXPECT_EQ(RunUntilEnd(t), 1);
    EXPECT_EQ(t.com1().SettingsApplied(), 0);
    EXPECT_EQ(t.machine().ReadVector(0x0C), pc::kBiosDummyInterrupt);
  }
}

TEST(StartUp, QpIsPrefixedToTheProfileNameAsItStands) {
  struct Case {
    const char* qp;
    const char* profile;
  };
  // No separator is added, so C:\UTIL runs straight into the file name. The name holds 32
  // characters: the last directory has 28, which leaves room for the four letters QUOR.
  for (Case c : {Case{"C:\\UTIL\\", "C:\\UTIL\\QUORVEL.PRO"},
                 Case{"C:\\UTIL", "C:\\UTILQUORVEL.PRO"}, Case{"", "QUORVEL.PRO"},
                 Case{"/a/very/long/directory/name/", "/a/very/long/directory/name/QUOR"}}) {
    SCOPED_TRACE(c.qp);
    InTempDir dir;
    TestMachineOptions options;
    options.environment = {"COMSPEC=/bin/sh", std::string("QP=") + c.qp};
    TestMachine t(options);
    RunUntilEnd(t);
    EXPECT_EQ(t.program().startup.ProfileName.View(), c.profile);
  }
}

TEST(StartUp, AProfileRunsAndTheFirstWordStaysAsTyped) {
  InTempDir dir;
  dir.Write("quorvel.pro", "V\r\n");
  TestMachineOptions options;
  options.words = {"script.cmd", "abc"};
  TestMachine t(options);
  // N would end the program with status 0, so the -1 below proves that this file was not read.
  dir.Write("script.cmd", "N\r\n");
  EXPECT_EQ(RunUntilEnd(t), -1) << "the profile toggled V and ended; script.cmd did not run";
  EXPECT_TRUE(t.program().flags.ViewFlag);
  EXPECT_EQ(t.program().shared.TextVariables[1].View(), "script.cmd");
  EXPECT_EQ(t.program().shared.TextVariables[2].View(), "abc");
  EXPECT_EQ(t.com1().SettingsApplied(), 0) << "with a profile the port waits for settings";
}

// -t: terminal mode at once, or, with a profile or command file, once it has run (it sets
// the line up first); Ctrl-A then reaches the main menu.
TEST(StartUp, TerminalModeInsteadOfTheMenuOnceTheCommandFileHasRun) {
  for (const char* profile : {"", "B2\r\nV\r\n"}) {
    SCOPED_TRACE(profile);
    InTempDir dir;
    if (*profile) dir.Write("quorvel.pro", profile);
    TestMachine t;
    t.program().settings.startInTerminal = true;
    EXPECT_EQ(RunUntilEnd(t), -1);
    EXPECT_EQ(t.Row(1).substr(4, 32), "To Exit Terminal Mode hit Ctrl A");
    EXPECT_EQ(t.com1().SettingsApplied(), 1);
    t.Type("\x01");
    EXPECT_EQ(RunUntilEnd(t), -1);
    EXPECT_EQ(t.Row(1).substr(25, 15), "QUORVEL Version");
    EXPECT_EQ(t.program().flags.ViewFlag, *profile != 0) << "the profile ran first";
  }
}

TEST(StartUp, TheFirstWordNamesTheCommandFile) {
  InTempDir dir;
  dir.Write("script.cmd", "V\r\n");
  TestMachineOptions options;
  options.words = {"script.cmd", "abc"};
  TestMachine t(options);
  EXPECT_EQ(RunUntilEnd(t), -1);
  EXPECT_TRUE(t.program().flags.ViewFlag);
  // Without a profile the first word becomes the command file's name and is stored in capitals,
  // yet it still opens script.cmd. The second word keeps its case.
  EXPECT_EQ(t.program().shared.TextVariables[1].View(), "SCRIPT.CMD");
  EXPECT_EQ(t.program().shared.TextVariables[2].View(), "abc");
  EXPECT_FALSE(t.program().flags.CommandFileActive) << "the file ended, the keyboard took over";
}

TEST(StartUp, AMissingCommandFileIsReportedAndTheKeyboardContinues) {
  InTempDir dir;
  TestMachineOptions options;
  options.words = {"nope.cmd"};
  TestMachine t(options);
  auto before = t.clock().SteadyMs();
  t.Type("N");
  EXPECT_EQ(RunUntilEnd(t), 0);
  // The report stays for at least a second without taking a key: the N typed beforehand is still
  // there to end the program.
  EXPECT_GE(t.clock().SteadyMs() - before, 1000u);
  EXPECT_FALSE(t.program().flags.CommandFileActive);
}

TEST(StartUp, AQuietCommandFileDrawsNoMenuAndEchoesNoLetters) {
  InTempDir dir;
  // Z and V share the first line, so letters are taken from a line one by one. Three V in all
  // leave the flag TRUE.
  dir.Write("quiet.cmd", "ZV\r\nV\r\nV\r\n");
  TestMachineOptions options;
  options.words = {"quiet.cmd"};
  TestMachine t(options);
  EXPECT_EQ(RunUntilEnd(t), -1);
  EXPECT_TRUE(t.program().flags.ViewFlag);
  // The file has ended and the keyboard is waited for; the menu comes with the next cycle.
  EXPECT_TRUE(t.program().flags.DisplayOn);
  EXPECT_EQ(t.Row(1), std::string(80, ' ')) << "no menu, no echoed letters";
  EXPECT_EQ(t.Row(9), std::string(80, ' '));
}

TEST(StartUp, TheRestOfTheLastLineIsUsedBeforeTheFileEnds) {
  InTempDir dir;
  dir.Write("b.cmd", "ZVV");  // no line end, no end mark: the zeros after the last record end it
  TestMachineOptions options;
  options.words = {"b.cmd"};
  TestMachine t(options);
  EXPECT_EQ(RunUntilEnd(t), -1);
  // Two flips bring the flag back to FALSE; losing the second V at the end of the file would leave
  // it TRUE.
  EXPECT_FALSE(t.program().flags.ViewFlag) << "both V were taken";
  EXPECT_FALSE(t.program().flags.CommandFileActive);
  EXPECT_TRUE(t.program().flags.DisplayOn) << "the end of the file turns the display on";
}

// Start-up and then at most the given number of menu cycles. What ended them: the exit
// status, -1 when the program waited for more keys, -2 when the cycles ran out.
int RunCycles(TestMachine& t, int cycles) {
  try {
    // Startup stands inside the try because it too can exit or wait for a key.
    Startup(t.program());
    for (int i = 0; i < cycles; ++i)
      MenuCycle(t.program());
  } catch (const pc::ProcessExit& exit) {
    t.machine().StopIo();
    return exit.Status();
  } catch (const pc::Stalled&) {
    return -1;
  }
  // This value marks a run that was still busy when its cycles were used up, which is how an
  // endless command file would show.
  return -2;
}

TEST(CommandFileEnd, APromptAfterTheEndAsksTheKeyboardNotTheAnswerBefore) {
  InTempDir dir;
  dir.Write("run.cmd", "P\r\nvictim.txt\r\nY\r\n");  // print, then erase: the name is typed
  dir.Write("victim.txt", "keep me\r\n");
  dir.Write("other.txt", "");
  TestMachineOptions options;
  options.words = {"run.cmd"};
  TestMachine t(options);
  // This answers the prompt of Y, which comes after the command file's last line has been used.
  t.Type("other.txt\r");
  EXPECT_EQ(RunCycles(t, 10), -1);
  // The messages in this test say what a failure would mean, not what is expected.
  EXPECT_EQ(dir.Read("victim.txt"), "keep me\r\n") << "the printed file was erased";
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "other.txt")) << "the typed name was not used";
}

TEST(CommandFileLoop, AFileThatStartsItselfIsStoppedWithAMessage) {
  InTempDir dir;
  dir.Write("loop.cmd", "X LOOP.CMD\r\n");
  dir.Write("ring1.cmd", "X RING2.CMD\r\n");
  dir.Write("ring2.cmd", "X RING1.CMD\r\n");
  for (const char* file : {"loop.cmd", "ring1.cmd"}) {
    SCOPED_TRACE(file);
    TestMachineOptions options;
    options.words = {file};
    TestMachine t(options);
    t.Type("k");  // read by the message
    const int bells = t.screen().Bells();
    // A loop that was not stopped would use up the 20 cycles and give -2.
    EXPECT_EQ(RunCycles(t, 20), -1) << "the menu waits for the keyboard";
    EXPECT_FALSE(t.program().flags.CommandFileActive);
    EXPECT_EQ(t.screen().Bells(), bells + 1);
    EXPECT_FALSE(t.machine().keyboard.Available()) << "the message waited for its key";
  }
}

TEST(CommandFileLoop, CtrlCAtTheKeyboardEndsTheProgramWhileTheFileRuns) {
  InTempDir dir;
  dir.Write("busy.cmd", "V\r\nX BUSY.CMD\r\n");  // goes round for ever, doing something
  TestMachineOptions options;
  options.words = {"busy.cmd"};
  TestMachine t(options);
  t.Type("\x03");
  // Ctrl-C ends the run with 0, as it does at the menu. If the file's activity hid the key, the
  // result would be -2 after 50 cycles.
  EXPECT_EQ(RunCycles(t, 50), 0);
}

}  // namespace
}  // namespace quorvel
