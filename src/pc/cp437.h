// The IBM PC code page 437: the glyph of every byte 0..255 as the text screen shows it
// (0x01 is a smiling face, 0xCD a double horizontal line), and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::pc {

char32_t Cp437ToUnicode(std::uint8_t byte);
// The byte whose glyph this is; look-alikes (U+03B2 for 0xE1, U+03BC for 0xE6) count too.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code);

// File names cross between the PC's code page and the UTF-8 of Linux: a name typed with an
// accented letter is called so on the disk, and a name on the disk can be typed and shown.
// Bytes 0x80..0xFF become their glyphs in UTF-8; the others stay as they are.
std::string Cp437ToUtf8(std::string_view bytes);
// Each character of UTF-8 text that the code page has becomes its byte; any other (and a
// byte that is no UTF-8) becomes '?'.
std::string Utf8ToCp437(std::string_view text);

}  // namespace quorvel::pc
