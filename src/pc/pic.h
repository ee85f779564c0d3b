// The master 8259 interrupt controller: the mask register at 0x21 and the non-specific end of
// interrupt (0x20 written to 0x20). IRQ n uses vector 8 + n.
#pragma once

#include <cstdint>

namespace quorvel::pc {

namespace pic {
constexpr std::uint16_t kCommandPort = 0x20;
constexpr std::uint16_t kMaskPort = 0x21;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint8_t kVectorBase = 0x08;
// The BIOS leaves the serial, printer and floppy lines masked until a program wants them.
constexpr std::uint8_t kStartMask = 0xB8;
}  // namespace pic

class InterruptController {
 public:
  std::uint8_t Read(std::uint16_t port) const;
  void Write(std::uint16_t port, std::uint8_t value);
  // Starts servicing irq if it is unmasked and neither it nor a higher priority line is in
  // service; the caller then runs the handler. Returns false if the request must wait.
  bool Acknowledge(int irq);
  std::uint8_t Mask() const;
  std::uint8_t InService() const;

 private:
  std::uint8_t mask_ = pic::kStartMask;
  std::uint8_t inService_ = 0;
};

}  // namespace quorvel::pc
