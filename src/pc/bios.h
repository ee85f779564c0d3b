// The BIOS services the program calls: serial initialisation (int 14h, AH = 0), the
// keyboard (int 16h: AH = 0 waits for and reads a key, AH = 1 tells whether one is waiting)
// and the video pages (int 10h: AH = 5 selects the page shown, AH = 2 places a page's cursor).
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace quorvel::pc {

namespace bios {
constexpr std::uint16_t kComBaseAddresses = 0x00;  // in the BIOS data area: COM1..COM4 words

// The serial initialisation's parameter byte: the baud rate's code in bits 7..5, then the
// low bits of the UART's line control register: parity in 4..3, stop bits in 2, word length
// in 1..0.
enum BaudCode : std::uint8_t {
  kBaud110,
  kBaud150,
  kBaud300,
  kBaud600,
  kBaud1200,
  kBaud2400,
  kBaud4800,
  kBaud9600,
};
enum ParityCode : std::uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 3 };
enum StopBitsCode : std::uint8_t { kOneStopBit = 0, kTwoStopBits = 1 };
enum WordLengthCode : std::uint8_t { kSevenBits = 2, kEightBits = 3 };
constexpr std::uint8_t kLineControlBits = 0x1F;

constexpr std::uint8_t LineParameter(int baud, int parity, int stopBits, int wordLength) {
  return static_cast<std::uint8_t>(baud << 5 | parity << 3 | stopBits << 2 | wordLength);
}
constexpr int BaudCodeOf(std::uint16_t parameter) {
  return parameter >> 5 & 7;
}
constexpr int ParityCodeOf(std::uint16_t parameter) {
  return parameter >> 3 & 3;
}
constexpr int StopBitsCodeOf(std::uint16_t parameter) {
  return parameter >> 2 & 1;
}
constexpr int WordLengthCodeOf(std::uint16_t parameter) {
  return parameter & 3;
}
}  // namespace bios

class Bios {
 public:
  explicit Bios(Machine& machine);

  // int 14h, AH = 0: programs the UART of port dx from the parameter byte al (baud rate code
  // in bits 7..5, parity in 4..3, stop bits in 2, word length in 1..0) and returns the line
  // status in the high byte and the modem status in the low byte.
  std::uint16_t SerialInitialise(std::uint8_t al, std::uint16_t dx);

  // int 16h, AH = 1. Inline: a transfer asks for every byte it takes.
  bool KeyAvailable() {
    if (machine_.keyboard.Available()) {
      machine_.CheckTermination();
      return true;
    }
    machine_.IdleCheck();
    return machine_.keyboard.Available();
  }
  // int 16h, AH = 0: the key code, scan code in the high byte.
  std::uint16_t WaitKey();

  // int 10h, AH = 5: the page (0..3) the screen shows from now on.
  void SelectDisplayPage(int page);
  // int 10h, AH = 2: a page's cursor, 0-based on the whole screen.
  void SetPageCursor(int page, int column, int row);

 private:
  Machine& machine_;
};

}  // namespace quorvel::pc
