/*
 * Checks the console layer and the small system helpers beneath it against a test machine whose
 * screen, keyboard and clock can be read and set. Keys are queued first, the call under test runs,
 * and the rows and colour attributes it left are compared. Where no key is queued, the wait ends
 * in pc::Stalled, which lets a test see a message while it is still on the screen. The rest covers
 * file lookup, environment values and clock texts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/console.h"
#include "app/messages.h"
#include "app/system.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;
using testing::TestMachineOptions;

// Trimming stops as soon as the length is down to the minimum: "   a" with 2 loses two of its
// three spaces. The minimum never pads, so "ab" with 5 stays as it is. A side other than 'L' trims
// on the right.
TEST(TrimSpaces, SidesAndMinimum) {
  struct Case {
    const char* text;
    char side;
    std::size_t minimum;
    const char* expected;
  };
  const Case cases[] = {
      {"  ab  ", 'L', 0, "ab  "}, {"  ab  ", 'R', 0, "  ab"}, {"  ab  ", 'x', 0, "  ab"},
      {"    ", 'L', 3, "   "},    {"    ", 'R', 0, ""},       {"", 'L', 0, ""},
      {"ab", 'L', 5, "ab"},       {"   a", 'L', 2, " a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' " + c.side);
    Text text = c.text;
    TrimSpaces(text, c.side, c.minimum);
    EXPECT_EQ(text.View(), c.expected);
  }
}

// The brace is the character right after 'z', and the two high bytes are letters in some code
// pages; neither may change.
TEST(UpperCase, OnlyLettersAToZChange) {
  Text text = "script.cmd \x81\xe4 z{";
  UpperCase(text);
  EXPECT_EQ(text.View(), "SCRIPT.CMD \x81\xe4 Z{");
}

// The letter's colour covers columns 2 and 3 and the label starts at column 6. An attribute holds
// the background in its high digit and the text in its low one, so 0x74 is text 4 on background 7.
// A long label is cut to 40 and followed by two spaces, 5 + 40 + 2 = 47 columns.
TEST(Console, MenuEntryPutsTheLetterRightAlignedAndTheLabelAfterTwoSpaces) {
  TestMachine t;
  Program& p = t.program();
  ToggleColours(p);  // the main pair: text 1 on background 15 (shown as 7)
  MenuEntry(p, 1, 5, 'S', "Send a File");
  EXPECT_EQ(t.Row(5).substr(0, 16), " S   Send a File");
  EXPECT_EQ(t.Attr(2, 5), 0x74) << "the letter in the highlight colour";
  EXPECT_EQ(t.Attr(3, 5), 0x74);
  EXPECT_EQ(t.Attr(6, 5), 0x71) << "the label in the normal colour";
  MenuEntry(p, 1, 6, 'X', std::string(50, 'L'));
  EXPECT_EQ(t.Row(6).substr(0, 47), " X   " + std::string(40, 'L') + "  ") << "cut to 40";
}

// Only three bits are left for the background, so 10 is shown as 2 and gives 0x24 with text 4.
// Text 17 is 16 + 1: the 16 becomes the blink bit 0x80 and the 1 stays the colour, so on
// background 2 the attribute is 0x80 + 0x20 + 0x01 = 0xA1.
TEST(Console, ColoursToggleBetweenThePairsAndTheHighlightKeepsTheBackground) {
  TestMachine t;
  Program& p = t.program();
  pc::Crt& crt = t.pc().crt;
  ToggleColours(p);
  EXPECT_EQ(crt.TextAttr(), 0x71);
  SetHighlight(p, true);
  EXPECT_EQ(crt.TextAttr(), 0x74);
  ToggleColours(p);
  EXPECT_EQ(crt.TextAttr(), 0x24) << "alternate pair: text 4 on background 10 (shown as 2)";
  p.console.NormalText = 17;  // above 15: blink and the low four bits
  SetHighlight(p, false);
  EXPECT_EQ(crt.TextAttr(), 0xA1);
}

TEST(Console, PromptClearsShowsTheTextAndTrimsOnlyLeadingSpaces) {
  TestMachine t;
  Program& p = t.program();
  // The literal is split after \x1b because a, b and c are hex digits and would be taken into the
  // escape.
  t.Type(
      "  nam\bme \x1b"
      "abc \r");
  Prompt(p, true, "Enter file name : ");
  EXPECT_EQ(t.Row(12).substr(9, 18), "Enter file name : ");
  EXPECT_EQ(p.console.AnswerLine.View(), "abc ") << "Esc cleared the line, trailing space kept";

  // Of the 130 characters typed 126 are kept. The prompt starts at column 10, which leaves 71 of
  // the 80 columns for its text.
  t.Type(std::string(130, 'x') + "\r");
  Prompt(p, true, std::string(90, 'P'));
  EXPECT_EQ(p.console.AnswerLine.Length(), 126u);
  EXPECT_EQ(t.Row(12).substr(9), std::string(71, 'P')) << "the prompt runs to the edge";
}

// A quiet script still needs its answers, so switching the display off hides the question but does
// not skip the read.
TEST(Console, PromptWithoutDisplayDrawsNothingButReads) {
  TestMachine t;
  Program& p = t.program();
  p.flags.DisplayOn = false;
  t.Type("x\r");
  Prompt(p, true, "Question");
  EXPECT_EQ(t.Row(12).find("Question"), std::string::npos);
  EXPECT_EQ(p.console.AnswerLine.View(), "x");
}

// F1 must be taken whole: if part of it were left behind, the last ReadKey would return that and
// not the 'n'.
TEST(Console, AnyKeyWritesItsLineAndTakesOneKey) {
  TestMachine t;
  t.machine().keyboard.Push(pc::ExtendedKey(pc::scan::kF1));
  t.Type("n");
  AnyKey(t.program());
  EXPECT_EQ(t.Row(1).substr(0, 19), "Any key to continue");
  EXPECT_EQ(t.pc().crt.WhereY(), 2);
  EXPECT_EQ(t.pc().crt.ReadKey(), 'n') << "an extended key is one key";
}

// The mode only decides how a missing file is reported: 1 says nothing, 2 sends the text down the
// line with CR LF, and 3 shows it on row 20 for one second. An unknown mode such as 7 still
// answers false.
TEST(Console, CheckFileExistsReportsByMode) {
  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  dir.Write("here.txt", "x");
  EXPECT_TRUE(CheckFileExists(p, 3, "HERE.TXT"));

  t.pc().crt.ClrScr();
  EXPECT_FALSE(CheckFileExists(p, 1, "GONE.TXT"));
  EXPECT_EQ(t.Row(20), std::string(80, ' '));

  EXPECT_FALSE(CheckFileExists(p, 2, "GONE.TXT"));
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "FileGONE.TXT not found\r\n");

  auto before = t.clock().SteadyMs();
  EXPECT_FALSE(CheckFileExists(p, 3, "GONE.TXT"));
  EXPECT_EQ(t.Row(20).substr(19, 23), "FileGONE.TXT not found ");
  // The text starts at column 20, so the name begins at 24, after the four letters of "File". The
  // mask keeps only the text colour.
  EXPECT_EQ(t.Attr(24, 20) & 0x0F, p.console.HighlightText) << "the name is highlighted";
  EXPECT_EQ(t.Attr(20, 20) & 0x0F, p.console.NormalText);
  EXPECT_EQ(t.clock().SteadyMs() - before, 1000u);

  EXPECT_FALSE(CheckFileExists(p, 7, "GONE.TXT"));
}

class MessageTest : public ::testing::Test {
 protected:
  TestMachine t;
  // Refers into t, so it has to be declared after it.
  Program& p = t.program();
};

// Every code the engine and the forms raise shows its text from column 1, wholly left of the
// key hint at column 61 when CurrentLine is empty; the three that name CurrentLine name it.
TEST(Messages, EveryNamedCodeIsShownBesideTheKeyHint) {
  using enum MessageCode;
  // Each code gets a machine of its own, since a stalled message leaves the last one in the middle
  // of its wait. The text must stay under 60 characters to leave the hint at column 61 free.
  for (MessageCode code :
       {kSelectFieldData, kSyntaxError, kIfSyntax, kLabelNotFound, kReturnWithoutGosub,
        kPopTextWithoutPush, kPopCounterWithoutPush, kNoSuchFile, kComspecNotFound, kCaseLimit,
        kGosubTooDeep, kPushTooDeep, kMenuTooDeep}) {
    SCOPED_TRACE(static_cast<int>(code));
    TestMachine t;
    Program& p = t.program();
    const std::string text = MessageText(p, code);
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), 60u);
    // No key comes: the test machine gives up waiting, and the row is read as it was drawn.
    EXPECT_THROW(ShowMessage(p, code), pc::Stalled);
    EXPECT_EQ(t.Row(1), text + std::string(60 - text.size(), ' ') + "Any key to continue ");
  }
  TestMachine t;
  Program& p = t.program();
  for (MessageCode code : {kSyntaxError, kLabelNotFound, kNoSuchFile}) {
    p.console.CurrentLine = "LBL";
    EXPECT_NE(MessageText(p, code).find("LBL"), std::string::npos) << static_cast<int>(code);
  }
  // Numbers without a message give an empty text and not an error.
  for (MessageCode code : {kEmpty, MessageCode{0}, MessageCode{9}, MessageCode{21}})
    EXPECT_EQ(MessageText(p, code), "") << static_cast<int>(code);
}

// Even with nothing to say, the bell and the wait for a key take place, and the row is cleared in
// the main pair although messages are drawn in the alternate one.
TEST_F(MessageTest, AnEmptyMessageStillRingsAndWaitsForAKey) {
  ToggleColours(p);
  t.Type("k");
  ShowMessage(p, MessageCode::kEmpty);
  EXPECT_EQ(t.screen().Bells(), 1);
  EXPECT_FALSE(t.machine().keyboard.Available());
  EXPECT_EQ(t.Row(1), std::string(80, ' ')) << "row 1 is cleared afterwards";
  EXPECT_EQ(t.Attr(1, 1), 0x71) << "with the main background";
}

// The 'a' answers the message and the rest of the buffer is thrown away, so keys typed before the
// message appeared cannot act as commands after it.
TEST_F(MessageTest, TypedAheadKeysAfterTheFirstAreDiscarded) {
  ToggleColours(p);
  t.Type("abc");
  ShowMessage(p, MessageCode::kReturnWithoutGosub);
  EXPECT_FALSE(t.pc().crt.KeyPressed());
}

TEST_F(MessageTest, TheColourSelectionIsWhatItWasBefore) {
  for (bool main : {true, false}) {
    SCOPED_TRACE(main);
    // ToggleColours flips the flag, so it is set to the opposite first and the toggle then lands
    // on the wanted pair with its colours applied.
    p.console.ColourSchemeMain = !main;
    ToggleColours(p);
    const std::uint8_t attr = t.pc().crt.TextAttr();
    t.Type("k");
    ShowMessage(p, MessageCode::kReturnWithoutGosub);
    EXPECT_EQ(p.console.ColourSchemeMain, main);
    EXPECT_EQ(t.pc().crt.TextAttr(), attr);
  }
}

TEST_F(MessageTest, TheMessageIsDrawnInTheAlternatePairBesideTheKeyHint) {
  ToggleColours(p);
  p.console.CurrentLine = "START";
  // No key comes: the test machine gives up waiting, and the row is read as it was drawn.
  EXPECT_THROW(ShowMessage(p, MessageCode::kLabelNotFound), pc::Stalled);
  EXPECT_EQ(t.Row(1).substr(0, 22), "Label START not found.");
  EXPECT_EQ(t.Row(1).substr(60, 19), "Any key to continue");
  EXPECT_EQ(t.Attr(1, 1), 0x24);
  // The wait was never finished, so the flag was set and the line emptied before it began. Code
  // that needs CurrentLine must read it before showing such a message.
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(p.console.CurrentLine.Empty());
}

// A syntax error leaves the timeout flags and CurrentLine alone. The IF error sets TimeoutFlag and
// disarms the timeout.
TEST_F(MessageTest, ScriptErrorsStopTheScriptButLowCodesDoNot) {
  p.flags.TimeoutArmed = true;
  p.console.CurrentLine = "x";
  t.Type("k");
  ShowMessage(p, MessageCode::kSyntaxError);
  EXPECT_FALSE(p.flags.TimeoutFlag);
  EXPECT_TRUE(p.flags.TimeoutArmed);
  EXPECT_EQ(p.console.CurrentLine.View(), "x");
  t.Type("k");
  ShowMessage(p, MessageCode::kIfSyntax);
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_FALSE(p.flags.TimeoutArmed);
}

TEST_F(MessageTest, ComspecMessageEndsTheProgramWithStatus1) {
  // The exit comes only after the key; without one the wait would throw pc::Stalled, which is not
  // caught here.
  t.Type("k");
  try {
    ShowMessage(p, MessageCode::kComspecNotFound);
    FAIL() << "the program went on";
  } catch (const pc::ProcessExit& exit) {
    EXPECT_EQ(exit.Status(), 1);
  }
}

// Lookup ignores case, takes a C: prefix and either kind of slash, and accepts wildcards. A
// pattern searches one directory only: "*.DAT" finds nothing because inner.dat lies in Sub. A name
// starting with a dot counts as hidden.
TEST(FileExists, OrdinaryAndReadOnlyFilesAreFoundDirectoriesAndHiddenFilesAreNot) {
  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
  dir.Write("plain.txt", "x");
  dir.Write("locked.txt", "x");
  chmod((dir.Path() / "locked.txt").c_str(), 0444);
  dir.Write(".hidden", "x");
  std::filesystem::create_directory(dir.Path() / "folder");
  std::filesystem::create_directory(dir.Path() / "Sub");
  dir.Write("Sub/inner.dat", "x");
  struct Case {
    const char* name;
    bool exists;
  };
  const Case cases[] = {
      {"plain.txt", true},
      {"PLAIN.TXT", true},
      {"C:PLAIN.TXT", true},
      {"locked.txt", true},
      {".hidden", false},
      {"folder", false},
      {"FOLDER", false},
      {"SUB\\INNER.DAT", true},
      {"c:sub/Inner.Dat", true},
      {"*.TXT", true},
      {"P?AIN.*", true},
      {"*.DAT", false},
      {"missing.txt", false},
      {"", false},
      {"NOSUCH\\PLAIN.TXT", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileExists(p, c.name), c.exists) << c.name;
}

// The names in the environment are cut to 12 characters before comparing, and the name asked for
// is not. The 16-letter variable is therefore found by its first 12 letters and not by its full
// name. Case must match, the value starts after the first equals sign, and an empty variable looks
// the same as a missing one.
TEST(GetEnvValue, ExactNamesOfAtMostTwelveCharacters) {
  TestMachineOptions options;
  options.environment = {"COMSPEC=/bin/sh", "Path=/x",       "ABCDEFGHIJKLMNOP=long",
                         "EMPTY=",          "QP=C:\\UTIL\\", "WITH=equals=inside"};
  TestMachine t(options);
  Program& p = t.program();
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"COMSPEC", "/bin/sh"},    {"comspec", ""},          {"Path", "/x"}, {"PATH", ""},
      {"ABCDEFGHIJKL", "long"},  {"ABCDEFGHIJKLMNOP", ""}, {"EMPTY", ""},  {"QP", "C:\\UTIL\\"},
      {"WITH", "equals=inside"}, {"NOTTHERE", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetEnvValue(p, c.name).View(), c.value) << c.name;
}

TEST(Clock, TimeAndDateTextsHaveTwoDigitsInEveryField) {
  TestMachineOptions options;
  // The fields run year, month, day, hour, minute, second, hundredths and day of the week, with
  // Sunday as 0.
  options.start = {1991, 7, 3, 0, 0, 5, 0, 3};
  TestMachine t(options);
  EXPECT_EQ(TimeText(t.program()).View(), "00:00:05");
  EXPECT_EQ(DateText(t.program()).View(), "07/03/91");
  t.clock().Set({2026, 12, 22, 9, 5, 7, 99, 2});
  EXPECT_EQ(TimeText(t.program()).View(), "09:05:07");
  EXPECT_EQ(DateText(t.program()).View(), "12/22/26");
  // 99 hundredths do not round up: the result is 32,707.
  EXPECT_EQ(SecondsSinceMidnight(t.program()), 9 * 3600 + 5 * 60 + 7) << "hundredths ignored";
}

// Passing true starts the count and false reads it. Three seconds after 23:59:58 the time is
// 00:00:01, where subtracting seconds since midnight would give 1 - 86,398, a negative number. A
// further 999 ms make 3.999 seconds, still reported as 3.
TEST(Clock, ElapsedSecondsCountsAcrossMidnight) {
  TestMachineOptions options;
  options.start = {2026, 12, 31, 23, 59, 58, 0, 4};
  TestMachine t(options);
  Program& p = t.program();
  EXPECT_EQ(ElapsedSeconds(p, true), 0);
  t.clock().Advance(3000);
  EXPECT_EQ(ElapsedSeconds(p, false), 3);
  EXPECT_EQ(TimeText(p).View(), "00:00:01");
  EXPECT_EQ(DateText(p).View(), "01/01/27");
  t.clock().Advance(999);
  EXPECT_EQ(ElapsedSeconds(p, false), 3) << "whole seconds only";
}

}  // namespace
}  // namespace quorvel
