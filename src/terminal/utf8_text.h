// UTF-8 text on the line (QUORVEL_CHARSET=utf-8): received bytes with bit 7 set reach the
// printer and the save file as they came and the screen through the decoder, each character
// as its PC glyph; typed characters above 127 go out as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

struct Program;

// The glyph a character is shown with: its byte in the PC's code page, or a small square.
constexpr std::uint8_t kUtf8ReplacementGlyph = 0xFE;
std::uint8_t Utf8Glyph(char32_t code);
// A received byte with bit 7 set.
void ReceiveUtf8Byte(Program& p, std::uint8_t byte);
// A 7-bit byte came while a sequence was pending: the broken sequence shows as one glyph.
void EndUtf8Sequence(Program& p);
// The bytes a typed key (a byte of the PC's code page) goes out as.
std::string KeyAsUtf8(std::uint8_t key);

}  // namespace quorvel
