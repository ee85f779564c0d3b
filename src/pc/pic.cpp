#include "pc/pic.h"

namespace quorvel::pc {

std::uint8_t InterruptController::Read(std::uint16_t port) const {
  return port == pic::kMaskPort ? mask_ : inService_;
}

void InterruptController::Write(std::uint16_t port, std::uint8_t value) {
  if (port == pic::kMaskPort) {
    mask_ = value;
  } else if (value == pic::kEndOfInterrupt) {
    // Non-specific: ends the highest-priority line in service (IRQ 0 is highest).
    for (int irq = 0; irq < 8; ++irq) {
      if (inService_ & (1 << irq)) {
        inService_ = static_cast<std::uint8_t>(inService_ & ~(1 << irq));
        break;
      }
    }
  }
}

bool InterruptController::Acknowledge(int irq) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1 << irq);
  if (mask_ & bit) return false;
  // Lines of equal or higher priority in service hold this one back.
  if (inService_ & static_cast<std::uint8_t>((bit << 1) - 1)) return false;
  inService_ |= bit;
  return true;
}

std::uint8_t InterruptController::Mask() const {
  return mask_;
}

std::uint8_t InterruptController::InService() const {
  return inService_;
}

}  // namespace quorvel::pc
