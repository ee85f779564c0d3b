/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions, against itself, a
 * written-out list of the control code pictures and the system's iconv. Byte 0 is the one that
 * does not come back: it is drawn as a blank, and a blank maps to 0x20.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <set>

#include "pc/cp437.h"

namespace quorvel {
namespace {

using pc::Cp437ToUnicode;
using pc::Cp437ToUtf8;
using pc::UnicodeToCp437;
using pc::Utf8ToCp437;

TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> glyphs;
  // Starts at 1 because byte 0 shares its blank with 0x20 and would fail the check for distinct
  // glyphs.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(glyphs.insert(glyph).second) << "byte " << byte << " shares its glyph";
    EXPECT_GE(glyph, U' ') << "byte " << byte << " would reach the terminal as a control code";
    EXPECT_EQ(UnicodeToCp437(glyph), byte) << "byte " << byte;
  }
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ') << "byte 0 is drawn blank";
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
}

TEST(Cp437, PicturesOfTheControlCodes) {
  // The position in the string is the byte value, so the blank in front stands for byte 0.
  const std::u32string low = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  ASSERT_EQ(low.size(), 32u);
  for (int byte = 1; byte < 32; ++byte)
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(byte)), low[static_cast<std::size_t>(byte)])
        << byte;
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'⌂');
  for (int byte = 0x20; byte < 0x7F; ++byte)
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(byte)), static_cast<char32_t>(byte));
}

TEST(Cp437, UpperHalfAgreesWithTheSystemConverter) {
  // Naming the byte order keeps iconv from putting a byte order mark in front, so four bytes hold
  // exactly one character.
  iconv_t converter = iconv_open("UTF-32LE", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 in iconv";
  for (int byte = 0x80; byte < 0x100; ++byte) {
    char in = static_cast<char>(byte);
    unsigned char out[4] = {};
    char* inAt = &in;
    char* outAt = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inAt, &inLeft, &outAt, &outLeft), static_cast<std::size_t>(-1));
    const char32_t expected =
        out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(byte)), expected) << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(Cp437, LookAlikesAndStrangers) {
  struct Case {
    char32_t code;
    std::optional<std::uint8_t> byte;
  };
  // Several characters may share a byte, as sharp s and beta do, though the way back gives only
  // one of them. Control codes have no byte even where the page has a picture: ESC is refused,
  // although byte 0x1B is drawn as an arrow.
  const Case cases[] = {
      {U'ß', 0xE1},
      {U'\u03B2', 0xE1},
      {U'µ', 0xE6},
      {U'\u03BC', 0xE6},
      {U'\u2126', 0xEA},
      {U'\u2211', 0xE4},
      {U'\u00A0', 0xFF},
      {U'€', std::nullopt},
      {U'\u0000', std::nullopt},
      {U'\x1b', std::nullopt},
      {U'\U0001F600', std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UnicodeToCp437(c.code), c.byte) << static_cast<std::uint32_t>(c.code);
}

TEST(Cp437, FileNamesCrossToUtf8AndBack) {
  std::string high;
  for (int byte = 0x80; byte < 0x100; ++byte)
    high += static_cast<char>(byte);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(high)), high);
  EXPECT_EQ(Cp437ToUtf8("fa\x87"
                        "ade.bin"),
            "fa\u00e7ade.bin");
  EXPECT_EQ(Cp437ToUtf8("plain.txt"), "plain.txt");
  EXPECT_EQ(Utf8ToCp437("\u65e5.txt"), "?.txt") << "a letter the page does not have";
  // 0xFF can never start a character and 0xC3 lacks its second byte. Each becomes one question
  // mark.
  EXPECT_EQ(Utf8ToCp437("a\xff\xc3"), "a??") << "bytes that are no UTF-8";
}

}  // namespace
}  // namespace quorvel
