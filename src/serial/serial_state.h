// The serial driver's program-wide state. The receive handler runs in a pass over the port,
// which the program's waits and keyboard checks make between its own steps: it alone writes
// the ring and RingHead, the program alone writes RingTail.
#pragma once

#include <array>
#include <cstdint>

#include "base/control_codes.h"
#include "pc/bios.h"
#include "pc/memory.h"

namespace quorvel {

namespace serial {
constexpr std::uint16_t kRingSize = 4095;  // positions 0..4094: 4095, not 4096
constexpr std::int16_t kXoffBelowFree = 223;
constexpr std::int16_t kXonAboveFree = 800;
// XoffSent: 0 while the remote may send, 1 while an XOFF is outstanding, 2 while the XON that
// ended it is repeated, until a byte comes.
constexpr std::uint8_t kXoffOutstanding = 1;
constexpr std::uint8_t kXonRepeating = 2;
constexpr std::uint16_t kDefaultLineParameter =  // 0x8E
    pc::bios::LineParameter(pc::bios::kBaud1200, pc::bios::kOddParity, pc::bios::kTwoStopBits,
                            pc::bios::kSevenBits);
constexpr int kCreditBatch = 64;
constexpr const char* kOverflowText = "QUORVEL receive buffer overflow. Data has been lost.";

// The order of PortRegisters.
enum PortRegister : std::size_t {
  kDataRegister,
  kInterruptEnableRegister,
  kInterruptIdRegister,
  kLineControlRegister,
  kModemControlRegister,
  kLineStatusRegister,
  kModemStatusRegister,
};
}  // namespace serial

struct SerialState {
  std::uint8_t PortIndex = 0;  // 0 = COM1, 1 = COM2
  std::array<std::uint16_t, 7> PortRegisters{};
  pc::FarPointer SavedVector{};
  std::array<std::uint8_t, serial::kRingSize> ReceiveRing{};
  std::uint16_t RingHead = 0;
  std::uint16_t RingTail = 0;
  std::int16_t RingFree = serial::kRingSize;
  // Set by the receive handler as well as by FetchByte: the handler sends the XOFF as the
  // ring fills, FetchByte the XON as it empties.
  std::uint8_t XoffSent = 0;
  // The XON's repetition, FetchByte's alone: the head as the XON went, the XONs still to come
  // and when the next is due (steady clock).
  std::uint16_t XonHead = 0;
  int XonRepeatsLeft = 0;
  std::uint64_t NextXonMs = 0;
  std::uint8_t OverflowFlag = 0;
  std::uint16_t SendPace = 0;
  std::uint16_t LineParameter = serial::kDefaultLineParameter;
  std::uint8_t WordSizeCode = 0;  // a bios::WordLengthCode, 0 = not chosen yet

  // DTR and RTS (modem-control bits) that the user has dropped in terminal mode: the receive
  // handler, which raises both at every interrupt, leaves them low. Written by the program,
  // read by the handler.
  std::uint8_t LinesHeldLow = 0;

  // Bytes taken from the ring whose credit has not gone back to the UART yet.
  int CreditToReturn = 0;

  // Where the machine put ReceiveInterrupt; set once when the program is built.
  pc::FarPointer ReceiveInterruptAddress{};
};

}  // namespace quorvel
