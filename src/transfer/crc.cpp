#include "transfer/crc.h"

namespace quorvel {

std::uint16_t BlockCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool carry = (crc & 0x8000) != 0;
      crc = static_cast<std::uint16_t>((crc << 1) | ((byte >> bit) & 1));
      if (carry) crc ^= 0x1021;
    }
  }
  return crc;
}

std::uint8_t BlockChecksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : bytes)
    sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

}  // namespace quorvel
