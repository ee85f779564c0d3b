/*
 * Routes port accesses to the UARTs, the 8259 or the CGA, and tells the rest of the machine about
 * UART writes through virtual hooks. Interrupt routines get addresses here that fit in the vector
 * table, and RoutineOf turns a vector's address back into the callable.
 */
#include "pc/bus.h"

namespace quorvel::pc {
namespace {

constexpr std::uint16_t kRoutineSegment = 0x1000;

}  // namespace

Bus::Bus() {
  memory.Write(bda::kSegment, bda::kVideoMode, 3);
  memory.WriteWord(bda::kSegment, bda::kScreenColumns, kScreenColumns);
  // These vectors point outside kRoutineSegment, so RoutineOf gives null until the program
  // installs a routine of its own.
  for (int irq = 0; irq < 8; ++irq)
    WriteVector(static_cast<std::uint8_t>(pic::kVectorBase + irq), kBiosDummyInterrupt);
  for (int i = 0; i < kScreenBytes; i += 2) {
    memory.Screen()[i] = ' ';
    memory.Screen()[i + 1] = 0x07;
  }
}

std::uint8_t Bus::InOther(std::uint16_t port) {
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      return pic.Read(port);
    case cga::kModePort:
      return 0xFF;  // write only on the CGA
    case cga::kStatusPort:
      // Retrace bits that keep changing, so that a wait for retrace always ends.
      cgaStatus_ ^= 0x09;
      return cgaStatus_;
    default:
      return 0xFF;  // nothing answers on this address
  }
}

void Bus::Out(std::uint16_t port, std::uint8_t value) {
  if (Uart* uart = UartAt(port)) {
    const std::uint16_t offset = port & 7;
    const Uart::WriteEffect effect = uart->Write(offset, value);
    // A byte sent and a register change are reported apart; a scratch write changes nothing on the
    // line and is not reported.
    if (effect.transmit)
      Transmitted(effect.queued);
    else if (offset != uart::kScratch)
      LinesWritten();
    return;
  }
  switch (port) {
    case pic::kCommandPort:
    case pic::kMaskPort:
      pic.Write(port, value);
      if (port == pic::kMaskPort) LinesWritten();
      return;
    case cga::kModePort:
      cgaMode_ = value;
      return;
    default:
      return;
  }
}

FarPointer Bus::AddInterruptRoutine(std::function<void()> routine) {
  routines_.push_back(std::move(routine));
  // The size is taken after the push, so the first routine gets offset 0x10, the second 0x20, and
  // offset 0 is never given out.
  return {kRoutineSegment, static_cast<std::uint16_t>(routines_.size() * 0x10)};
}

std::function<void()>* Bus::RoutineOf(std::uint8_t vector) {
  const FarPointer target = memory.ReadVector(vector);
  // Accepts just the addresses given out: offset 0x20 is index 1, while 0x18 or one past the last
  // routine gives null.
  if (target.segment == kRoutineSegment && target.offset % 0x10 == 0 && target.offset > 0 &&
      target.offset / 0x10 <= routines_.size())
    return &routines_[target.offset / 0x10 - 1];
  return nullptr;
}

CursorState Bus::Cursor() const {
  CursorState c;
  // The cursor of the page on the screen.
  const auto at = static_cast<std::uint16_t>(bda::kCursorPosition + 2 * memory.DisplayedPage());
  c.column = memory.Read(bda::kSegment, at);
  c.row = memory.Read(bda::kSegment, static_cast<std::uint16_t>(at + 1));
  // Bit 5 of the start line hides the cursor.
  c.visible = (memory.Read(bda::kSegment, bda::kCursorStartLine) & 0x20) == 0;
  return c;
}

}  // namespace quorvel::pc
