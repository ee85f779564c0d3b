#include "serial/comm_settings.h"

#include <array>
#include <string_view>

#include "app/command_file.h"
#include "app/console.h"
#include "app/program.h"
#include "serial/driver.h"

namespace quorvel {
namespace {

namespace bios = pc::bios;

struct Question {
  const char* heading[2];
  std::array<const char*, 8> options;
  char firstOption;  // the number of the first option
  char lastOption;
};

constexpr Question kBaudRate{
    {"Baud", "Rate"}, {" 110", " 150", " 300", " 600", "1200", "2400", "4800", "9600"}, '0', '7'};
constexpr Question kParity{{"Parity", ""}, {"None", "Odd ", "Even"}, '0', '2'};
constexpr Question kStopBits{{"Stop", "Bits"}, {"One", "Two"}, '0', '1'};
constexpr Question kWordSize{{"Word", "Size"}, {"7 Bits", "8 Bits"}, '2', '3'};
constexpr Question kEcho{{"Echo", ""}, {"Off", "On"}, '0', '1'};
constexpr Question kPort{{"Comm", "Port"}, {"1", "2"}, '0', '1'};

// One answer: from the command file unchecked, or from the keyboard until an allowed key.
// Returns the digit, or -1 for a command-file answer that is not one of the choices.
int Ask(Program& p, const Question& q) {
  pc::Crt& crt = p.pc.crt;
  if (p.flags.DisplayOn) {
    crt.ClrScr();
    crt.WriteLn(q.heading[0]);
    crt.WriteLn(q.heading[1]);
    crt.WriteLn();
    for (char option = q.firstOption; option <= q.lastOption; ++option) {
      SetHighlight(p, true);
      crt.Write(' ');  // the number right-aligned in two columns
      crt.Write(option);
      SetHighlight(p, false);
      crt.Write("  ");
      crt.WriteLn(q.options[static_cast<std::size_t>(option - q.firstOption)]);
    }
    crt.WriteLn();
    crt.Write("Enter your choice : ");
  }
  char answer = ' ';
  if (p.flags.CommandFileActive) {
    Text unused;
    CommandFileGet(p, true, true, answer, unused);
    // An answer outside the choices would put bits outside their field of the parameter
    // byte: it leaves that setting as it was.
    if (answer < q.firstOption || answer > q.lastOption) return -1;
  } else {
    // An extended key is taken whole: its scan code (Alt-B is 0x30, the digit 0) is no answer.
    do
      answer = ReadAnswerKey(p, ' ');
    while (answer < q.firstOption || answer > q.lastOption);
  }
  return answer - '0';
}

}  // namespace

void ManualSettings(Program& p) {
  pc::Crt& crt = p.pc.crt;
  SerialState& s = p.serial;
  if (p.flags.DisplayOn) crt.Window(10, 3, 80, 25);
  int baud = bios::BaudCodeOf(s.LineParameter);
  int parity = bios::ParityCodeOf(s.LineParameter);
  int stopBits = bios::StopBitsCodeOf(s.LineParameter);
  int wordSize = bios::WordLengthCodeOf(s.LineParameter);
  if (int d = Ask(p, kBaudRate); d >= 0) baud = d;
  if (int d = Ask(p, kParity); d >= 0) parity = d == 2 ? bios::kEvenParity : d;
  if (int d = Ask(p, kStopBits); d >= 0) stopBits = d;
  if (int d = Ask(p, kWordSize); d >= 0) {
    wordSize = d;
    s.WordSizeCode = static_cast<std::uint8_t>(d);
  }
  s.LineParameter = bios::LineParameter(baud, parity, stopBits, wordSize);
  if (int d = Ask(p, kEcho); d >= 0) p.flags.EchoOn = d != 0;
  if (int d = Ask(p, kPort); d >= 0) {
    ReleasePort(p);
    s.PortIndex = static_cast<std::uint8_t>(d);
    SetPortAddresses(p);
  }
  if (p.flags.DisplayOn) {
    crt.Window(1, 1, 80, 25);
    crt.ClrScr();
  }
}

void CommSettings(Program& p, char choice) {
  switch (choice) {
    case '1':
      ReleasePort(p);
      p.serial.LineParameter = bios::LineParameter(bios::kBaud300, bios::kEvenParity,
                                                   bios::kTwoStopBits, bios::kSevenBits);
      p.serial.WordSizeCode = bios::kSevenBits;
      break;
    case '2':
      ReleasePort(p);
      p.serial.LineParameter = bios::LineParameter(bios::kBaud1200, bios::kNoParity,
                                                   bios::kOneStopBit, bios::kEightBits);
      p.serial.WordSizeCode = bios::kEightBits;
      break;
    case '3':
      ManualSettings(p);
      break;
    case '4':
      ReleasePort(p);
      p.serial.LineParameter = bios::LineParameter(bios::kBaud2400, bios::kNoParity,
                                                   bios::kOneStopBit, bios::kEightBits);
      p.serial.WordSizeCode = bios::kEightBits;
      break;
    default:
      break;
  }
  InitialiseLine(p);
  InstallPort(p);
}

void BaudRateMenu(Program& p) {
  pc::Crt& crt = p.pc.crt;
  if (p.flags.DisplayOn) {
    crt.ClrScr();
    MenuEntry(p, 10, 10, '1', "For 300 Baud");
    MenuEntry(p, 10, 12, '2', "For 1200 Baud");
    MenuEntry(p, 10, 14, '3', "For Manual Selections");
    MenuEntry(p, 10, 16, '4', "For 2400 Baud");
    crt.GotoXY(10, 18);
    crt.Write(" Your Choice .... ");
  }
  CommSettings(p, ReadAnswerKey(p, 'B'));
}

}  // namespace quorvel
