// What every link that is not a real serial line shares: the speed is reported, not enforced,
// and a word of fewer than 8 bits masks the high bits of every byte, both ways, as the wire
// of a real line would.
#pragma once

#include <cstdint>

#include "pc/link.h"

namespace quorvel::link {

constexpr std::uint8_t WordMask(int dataBits) {
  if (dataBits >= 8) return 0xFF;
  return static_cast<std::uint8_t>((1u << (dataBits < 5 ? 5 : dataBits)) - 1);
}

class VirtualLink : public pc::Link {
 public:
  void ApplyLineSettings(const pc::LineSettings& settings) override {
    settings_ = settings;
    mask_ = WordMask(settings.dataBits);
  }
  const pc::LineSettings& Settings() const { return settings_; }

 protected:
  std::uint8_t Mask() const { return mask_; }
  void MaskBytes(std::uint8_t* data, std::size_t size) const {
    if (mask_ == 0xFF) return;
    for (std::size_t i = 0; i < size; ++i)
      data[i] &= mask_;
  }

 private:
  // The UART's state at power-on, until the program initialises the line.
  pc::LineSettings settings_{1200, 8, 'N', 1};
  std::uint8_t mask_ = 0xFF;
};

}  // namespace quorvel::link
