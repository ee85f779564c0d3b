/*
 * Drives the line settings menu with typed keys and with answers from a command file, on a
 * simulated PC. Each answer ends up in the parameter byte, which programs the simulated UART, and
 * the tests compare both ends of that path. They also follow the interrupt vectors as the program
 * moves between ports. The fixture applies the settings once before each test, so every test
 * starts from a line already set up.
 */
#include <gtest/gtest.h>

#include "app/command_file.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() { CommSettings(p, '0'); }
  // Pending port I/O has to be serviced first, or the port could still report the settings from
  // before.
  pc::LineSettings Line() {
    t.machine().ServiceIo();
    return t.com1().Settings();
  }
  // Answers read from a command file.
  void FromCommandFile(const std::string& lines) {
    // Another line follows the answers, so the file has not ended when the last of them is read.
    dir.Write("answers.cmd", lines + "\r\nV\r\n");
    Text name = "answers.cmd";
    OpenCommandFile(p, false, name);
  }

  InTempDir dir;
  TestMachine t;
  // Refers into t, so it must be declared after it.
  Program& p = t.program();
};

TEST_F(SettingsTest, QuickChoicesFromTheKeyboard) {
  struct Case {
    char key;
    std::uint16_t parameter;
    pc::LineSettings line;
  };
  // The cases build on one another: Escape expects 0xA3 because it keeps what 4 has just set. 0x5E
  // is 010 11 1 10: 300 baud, even, two stop bits, seven bits.
  for (Case c : {Case{'1', 0x5E, {300, 7, 'E', 2}}, Case{'2', 0x83, {1200, 8, 'N', 1}},
                 Case{'4', 0xA3, {2400, 8, 'N', 1}}, Case{'\x1b', 0xA3, {2400, 8, 'N', 1}}}) {
    SCOPED_TRACE(c.key);
    t.Type(std::string(1, c.key));
    BaudRateMenu(p);
    EXPECT_EQ(p.serial.LineParameter, c.parameter);
    EXPECT_EQ(Line(), c.line);
    EXPECT_EQ(t.machine().ReadVector(0x0C), p.serial.ReceiveInterruptAddress);
  }
  EXPECT_EQ(t.Row(18).substr(9, 18), " Your Choice .... ");
  EXPECT_EQ(t.Row(10).substr(9, 17), " 1   For 300 Baud");
}

// An extended key is taken whole: its scan code is neither an answer nor a letter for the
// main menu after (F9 is the scan code of C, Alt-B that of the digit 0).
TEST_F(SettingsTest, ExtendedKeysAreNoAnswers) {
  struct Case {
    const char* name;
    bool manual;
    std::uint8_t scanCode;
    std::uint16_t parameter;
  };
  const Case cases[] = {
      {"F9 at the quick choices", false, pc::scan::kF1 + 8, 0x8E},
      {"Down at the quick choices", false, pc::scan::kDown, 0x8E},
      {"Alt-B at the manual screen", true, 0x30, 0xA3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, since the manual answers change it.
    p.serial.LineParameter = 0x8E;
    if (c.manual) t.Type("3");
    t.TypeExtended(c.scanCode);
    if (c.manual) t.Type("500310");
    BaudRateMenu(p);
    EXPECT_EQ(p.serial.LineParameter, c.parameter);
    EXPECT_FALSE(t.pc().crt.KeyPressed()) << "nothing is left for the main menu";
  }
}

TEST_F(SettingsTest, ManualAnswersGiveTheParameterByte) {
  struct Case {
    const char* answers;
    std::uint16_t parameter;
    std::uint8_t wordSize;
    bool echo;
    std::uint8_t port;
  };
  // The answers are speed, parity, stop bits, word size, echo and port. In 421201 speed 4 gives
  // 100, parity answer 2 becomes code 11, then 1 and 10 follow: 0x9E. Without its letters the last
  // string is 700310, or 111 00 0 11.
  for (Case c : {Case{"500310", 0xA3, 3, true, 0}, Case{"421201", 0x9E, 2, false, 1},
                 Case{"7x0a0b3c1d0", 0xE3, 3, true, 0}}) {
    SCOPED_TRACE(c.answers);
    t.Type(std::string("3") + c.answers);  // keys outside the choices are ignored
    BaudRateMenu(p);
    EXPECT_EQ(p.serial.LineParameter, c.parameter);
    EXPECT_EQ(p.serial.WordSizeCode, c.wordSize);
    EXPECT_EQ(p.flags.EchoOn, c.echo);
    EXPECT_EQ(p.serial.PortIndex, c.port);
  }
}

TEST_F(SettingsTest, MovingToCom2TakesItsVectorAndGivesCom1Back) {
  const pc::FarPointer com2Before = t.machine().ReadVector(0x0B);
  t.Type("3421201");
  BaudRateMenu(p);
  pc::Machine& m = t.machine();
  EXPECT_EQ(m.ReadVector(0x0B), p.serial.ReceiveInterruptAddress);
  EXPECT_EQ(m.ReadVector(0x0C), pc::kBiosDummyInterrupt);
  // A set bit in the mask register blocks its IRQ; 0x18 picks out the bits of IRQ 3 and 4.
  EXPECT_EQ(m.In(0x21) & 0x18, 0x10) << "IRQ 3 open, IRQ 4 masked";
  EXPECT_EQ(p.serial.PortRegisters[0], 0x2F8);
  m.ServiceIo();
  EXPECT_EQ(t.com2().Settings(), (pc::LineSettings{1200, 7, 'E', 2}));
  EXPECT_EQ(p.serial.SavedVector, com2Before);
}

TEST_F(SettingsTest, TheManualScreenDrawsEachQuestionInItsWindow) {
  t.Type("3");
  // With only the 3 typed, the menu stalls at its first question and its window can be read.
  t.RunUntilStalled([&] { BaudRateMenu(p); });
  EXPECT_EQ(t.Row(3).substr(9, 4), "Baud");
  EXPECT_EQ(t.Row(4).substr(9, 4), "Rate");
  EXPECT_EQ(t.Row(6).substr(9, 8), " 0   110");
  EXPECT_EQ(t.Row(13).substr(9, 8), " 7  9600");
  EXPECT_EQ(t.Row(15).substr(9, 20), "Enter your choice : ");
  EXPECT_EQ(t.Attr(11, 6) & 0x0F, p.console.HighlightText);
}

TEST_F(SettingsTest, FromACommandFile) {
  FromCommandFile("B3500310");
  char ch = ' ';
  Text unused;
  // Takes the B as the main menu would and leaves the 3 and the answers for BaudRateMenu.
  CommandFileGet(p, true, true, ch, unused);
  ASSERT_EQ(ch, 'B');
  BaudRateMenu(p);
  EXPECT_EQ(p.serial.LineParameter, 0xA3);
  EXPECT_EQ(t.Row(3), std::string(80, ' ')) << "the screen is cleared afterwards";
}

TEST_F(SettingsTest, ACommandFileAnswerOutsideTheChoicesLeavesThatSetting) {
  p.serial.LineParameter = 0x9E;  // 1200 baud, even, two stop bits, 7 bits
  p.serial.WordSizeCode = 2;
  // After the 3 come six characters, one for each question, and none is a valid choice.
  FromCommandFile("39Z!!!!");
  char ch = ' ';
  Text unused;
  CommandFileGet(p, true, true, ch, unused);  // the 3
  CommSettings(p, ch);
  EXPECT_EQ(p.serial.LineParameter, 0x9E) << "every field as it was";
  EXPECT_EQ(p.serial.WordSizeCode, 2);
  EXPECT_TRUE(p.flags.EchoOn);
  EXPECT_EQ(p.serial.PortIndex, 0);
}

TEST_F(SettingsTest, BAfterTheCommandFileEndedReappliesTheSettings) {
  dir.Write("b.cmd", "B");
  Text name = "b.cmd";
  OpenCommandFile(p, false, name);
  char ch = ' ';
  Text unused;
  CommandFileGet(p, true, true, ch, unused);
  ASSERT_EQ(ch, 'B');
  t.machine().ServiceIo();
  // Read after servicing, so the fixture's own setup is already counted.
  const int applied = t.com1().SettingsApplied();
  BaudRateMenu(p);
  EXPECT_FALSE(p.flags.CommandFileActive);
  EXPECT_EQ(p.serial.LineParameter, 0x8E);
  // Line() services the I/O, so this check has to come before the count below.
  EXPECT_EQ(Line(), (pc::LineSettings{1200, 7, 'O', 2}));
  EXPECT_EQ(t.com1().SettingsApplied(), applied + 1) << "the line is initialised again";
  EXPECT_EQ(t.machine().ReadVector(0x0C), p.serial.ReceiveInterruptAddress);
}

}  // namespace
}  // namespace quorvel
