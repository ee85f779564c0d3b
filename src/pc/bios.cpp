/*
 * Carries out the BIOS services on the emulated machine: serial set-up goes through the UART's
 * ports, while the page and cursor calls write the BIOS data area. The constructor stores the COM
 * base addresses in that same area, and SerialInitialise looks them up there on each call. WaitKey
 * blocks by giving control to the machine until a key is in the queue.
 */
#include "pc/bios.h"

namespace quorvel::pc {
namespace {

// Divisors of the 1.8432 MHz clock for the eight rates of the parameter byte.
constexpr std::uint16_t kDivisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};

}  // namespace

Bios::Bios(Machine& machine) : machine_(machine) {
  machine_.memory.WriteWord(bda::kSegment, bios::kComBaseAddresses, 0x3F8);
  machine_.memory.WriteWord(bda::kSegment, bios::kComBaseAddresses + 2, 0x2F8);
}

std::uint16_t Bios::SerialInitialise(std::uint8_t al, std::uint16_t dx) {
  if (dx > 3) return 0;
  std::uint16_t base = machine_.memory.ReadWord(
      bda::kSegment, static_cast<std::uint16_t>(bios::kComBaseAddresses + dx * 2));
  if (base == 0) return 0x8000;  // no such port: time-out bit
  // For al = 0xE3 the baud code is 7, so the divisor is 12: 1843200 / 16 / 12 = 9600 baud.
  std::uint16_t divisor = kDivisors[bios::BaudCodeOf(al)];
  auto reg = [base](std::uint16_t offset) { return static_cast<std::uint16_t>(base + offset); };
  // While the latch bit is set, the next two writes reach the divisor's low and high bytes. The
  // line control write after them clears it, so the interrupt enable write must come last.
  machine_.Out(reg(uart::kLineControl), uart::lcr::kDivisorLatch);
  machine_.Out(reg(uart::kData), static_cast<std::uint8_t>(divisor));
  machine_.Out(reg(uart::kInterruptEnable), static_cast<std::uint8_t>(divisor >> 8));
  machine_.Out(reg(uart::kLineControl), static_cast<std::uint8_t>(al & bios::kLineControlBits));
  machine_.Out(reg(uart::kInterruptEnable), 0);  // the BIOS runs the port without interrupts
  std::uint8_t lineStatus = machine_.In(reg(uart::kLineStatus));
  std::uint8_t modemStatus = machine_.In(reg(uart::kModemStatus));
  return static_cast<std::uint16_t>(lineStatus << 8 | modemStatus);
}

std::uint16_t Bios::WaitKey() {
  for (;;) {
    if (auto key = machine_.keyboard.Take()) {
      machine_.NoteActivity();
      return *key;
    }
    // The wait can also end for an event that is no key, hence the loop.
    machine_.WaitForKeyOrEvent();
  }
}

void Bios::SelectDisplayPage(int page) {
  page %= kScreenPages;
  Memory& memory = machine_.memory;
  memory.Write(bda::kSegment, bda::kActivePage, static_cast<std::uint8_t>(page));
  memory.WriteWord(bda::kSegment, bda::kPageOffset,
                   static_cast<std::uint16_t>(Memory::PageStart(page)));
  machine_.RefreshDisplay(false);
}

void Bios::SetPageCursor(int page, int column, int row) {
  // Each page has two bytes, column then row: page 2 uses offsets 4 and 5.
  const auto at = static_cast<std::uint16_t>(bda::kCursorPosition + 2 * (page % kScreenPages));
  machine_.memory.Write(bda::kSegment, at, static_cast<std::uint8_t>(column));
  machine_.memory.Write(bda::kSegment, static_cast<std::uint16_t>(at + 1),
                        static_cast<std::uint8_t>(row));
}

}  // namespace quorvel::pc
