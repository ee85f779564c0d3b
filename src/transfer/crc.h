// The two XMODEM block checks.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel {

// CRC-16 of XMODEM (polynomial 0x1021, initial 0, most significant bit first), computed bit by
// bit in the augmented form: over the data followed by two zero bytes it gives the CRC of the
// data; over the data followed by its CRC (high byte first) it gives 0.
std::uint16_t BlockCrc(std::span<const std::uint8_t> bytes);

// The arithmetic checksum: the sum of the bytes modulo 256.
std::uint8_t BlockChecksum(std::span<const std::uint8_t> bytes);

}  // namespace quorvel
