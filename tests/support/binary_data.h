// Test data for lines and files that must carry every byte, the same for the same seed on
// every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::testing {

// A seeded jumble of bytes.
inline std::string RandomBytes(std::size_t size, std::uint32_t seed = 7) {
  std::string data(size, '\0');
  std::uint32_t x = seed;
  for (char& byte : data) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<char>((x >> 16) & 0xFF);
  }
  return data;
}

// All 256 byte values first (NUL, XON, XOFF, CAN and 0xFF among them), then the jumble.
inline std::string BinaryData(std::size_t size, std::uint32_t seed = 7) {
  std::string data = RandomBytes(size, seed);
  for (std::size_t i = 0; i < size && i < 256; ++i)
    data[i] = static_cast<char>(i);
  return data;
}

// The 256 byte values in order.
inline std::string AllByteValues() {
  return BinaryData(256);
}

}  // namespace quorvel::testing
