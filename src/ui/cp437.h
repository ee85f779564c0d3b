// The IBM PC code page 437: the glyph of every byte 0..255 as the text screen shows it
// (0x01 is a smiling face, 0xCD a double horizontal line), and back.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::ui {

char32_t Cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph this is; look-alikes (U+03B2 for 0xE1, U+03BC for 0xE6) count too.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code);

}  // namespace quorvel::ui
