// The BIOS services the program calls: serial initialisation (int 14h, AH = 0) and the
// keyboard (int 16h: AH = 0 waits for and reads a key, AH = 1 tells whether one is waiting).
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace quorvel::pc {

namespace bios {
constexpr std::uint16_t kComBaseAddresses = 0x00;  // in the BIOS data area: COM1..COM4 words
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

 private:
  Machine& machine_;
};

}  // namespace quorvel::pc
