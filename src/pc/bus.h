// The PC's bus as the program sees it: the I/O port space with the two UARTs, the 8259 and
// the CGA's registers; memory with its vector table; and the registry of the program's
// interrupt routines, the addresses that a vector can hold.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "pc/display.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace quorvel::pc {

namespace cga {
constexpr std::uint16_t kModePort = 0x3D8;
constexpr std::uint16_t kStatusPort = 0x3DA;
constexpr std::uint8_t kVideoEnable = 0x08;
constexpr std::uint8_t kStartMode = 0x29;  // 80 x 25 text, video on, blink on
}  // namespace cga

// The default hardware interrupt routine of the BIOS: it only ends the interrupt.
constexpr FarPointer kBiosDummyInterrupt{0xF000, 0xFF53};

class Bus {
 public:
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // I/O port space. The UART's registers are decoded inline: the interrupt routine reads two
  // of them for every byte received, and a call for each would cost more than the read.
  [[gnu::always_inline]] std::uint8_t In(std::uint16_t port) {
    if (Uart* uart = UartAt(port)) {
      const std::uint8_t value = uart->Read(port & 7);
      if ((port & 7) == uart::kLineStatus && !(value & uart::lsr::kThrEmpty))
        TransmitterFull(*uart);
      return value;
    }
    return InOther(port);
  }
  void Out(std::uint16_t port, std::uint8_t value);
  // A receive routine's loop: the status read from lineStatusPort and, while it tells of data,
  // a byte read from dataPort, for at most max bytes. One step when the two are a UART's.
  std::size_t ReceiveRun(std::uint16_t lineStatusPort, std::uint16_t dataPort, std::uint8_t* out,
                         std::size_t max) {
    Uart* uart = UartAt(dataPort);
    if (uart && (dataPort & 7) == uart::kData && lineStatusPort == dataPort + uart::kLineStatus) {
      std::uint8_t status = uart::lsr::kThrEmpty;
      const std::size_t n = uart->ReceiveRun(out, max, status);
      if (!(status & uart::lsr::kThrEmpty)) TransmitterFull(*uart);
      return n;
    }
    std::size_t n = 0;
    while (n < max && (In(lineStatusPort) & uart::lsr::kDataReady))
      out[n++] = In(dataPort);
    return n;
  }
  // Bytes for the transmitter whose data register is dataPort, as a sender gives them: for
  // each, LSR read and, as it tells of room, THR written, in one step. Returns how many went
  // in; none when there is no room (or no UART there): then the registers one by one.
  [[gnu::always_inline]] std::size_t TransmitRun(std::uint16_t dataPort, const std::uint8_t* data,
                                                 std::size_t count) {
    Uart* uart = UartAt(dataPort);
    if (!uart || (dataPort & 7) != uart::kData) return 0;
    std::size_t queued = 0;
    const std::size_t taken = uart->TransmitRun(data, count, queued);
    if (taken > 0) Transmitted(queued);
    return taken;
  }

  // The vector table in memory at 0000:0000.
  FarPointer ReadVector(std::uint8_t number) const { return memory.ReadVector(number); }
  void WriteVector(std::uint8_t number, FarPointer routine) { memory.WriteVector(number, routine); }
  // Gives a routine of the program an address that a vector can hold.
  FarPointer AddInterruptRoutine(std::function<void()> routine);
  // The routine that a vector holds the address of, or null when it points elsewhere (the
  // BIOS's own routine). A routine stays where it is for the bus's life.
  std::function<void()>* RoutineOf(std::uint8_t vector);

  CursorState Cursor() const;
  std::uint8_t CgaMode() const { return cgaMode_; }
  Uart& UartOf(int port) { return port == 0 ? com1 : com2; }

  Memory memory;
  InterruptController pic;
  Uart com1{0x3F8, 4};
  Uart com2{0x2F8, 3};

 protected:
  Bus();
  ~Bus() = default;

  // What the rest of the machine hears of the bus: a byte put into a transmitter, which now
  // holds queued bytes; a write that the port's link should know of at once (modem control,
  // line control, interrupt enable, the 8259's mask); the program found the transmitter full.
  virtual void Transmitted(std::size_t queued) = 0;
  virtual void LinesWritten() = 0;
  virtual void TransmitterFull(Uart& uart) = 0;

 private:
  Uart* UartAt(std::uint16_t port) {
    const std::uint16_t base = port & static_cast<std::uint16_t>(~7u);
    if (base == com1.Base()) return &com1;
    if (base == com2.Base()) return &com2;
    return nullptr;
  }
  std::uint8_t InOther(std::uint16_t port);

  std::uint8_t cgaMode_ = cga::kStartMode;
  std::uint8_t cgaStatus_ = 0;
  std::deque<std::function<void()>> routines_;  // a deque: its elements never move
};

}  // namespace quorvel::pc
