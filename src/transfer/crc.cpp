#include "transfer/crc.h"

#include <array>

namespace quorvel {
namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// The shift register of the bit-by-bit CRC run over one byte's 8 bits with a register of
// byte << 8 and zeros shifted in: what the byte contributes, a table entry.
constexpr std::uint16_t RegisterAfterByte(std::uint8_t byte) {
  std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
  for (int bit = 0; bit < 8; ++bit)
    crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
  return crc;
}

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i)
    table[i] = RegisterAfterByte(static_cast<std::uint8_t>(i));
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

// The augmented register over bytes B is B mod the polynomial. With B = P followed by a last
// pair T (high byte first) that is the CRC of P (P shifted up 16 bits, mod the polynomial)
// exclusive-or T, and the table gives the CRC of P a byte at a time: the same value as the
// register shifting bit by bit, at an eighth of the steps.
std::uint16_t BlockCrc(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return bytes.empty() ? 0 : bytes[0];
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes.first(bytes.size() - 2))
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[(crc >> 8) ^ byte]);
  return static_cast<std::uint16_t>(crc ^ (bytes[bytes.size() - 2] << 8) ^ bytes.back());
}

std::uint8_t BlockChecksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : bytes)
    sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

}  // namespace quorvel
