// The UTF-8 decoder on its own, byte by byte, and the glyphs its characters are shown with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/utf8_decoder.h"
#include "terminal/utf8_text.h"

namespace quorvel {
namespace {

constexpr char32_t kBad = Utf8Decoder::kReplacement;

// The caller owns the decoder, so a sequence left unfinished by one call is carried into the next.
std::vector<char32_t> Decode(Utf8Decoder& decoder, std::string_view bytes) {
  std::vector<char32_t> out;
  for (char byte : bytes) {
    // One byte can yield two characters: an A after the lead C3 gives the replacement for the lead
    // and then the A itself.
    char32_t codes[2];
    const int n = decoder.Feed(static_cast<std::uint8_t>(byte), codes);
    out.insert(out.end(), codes, codes + n);
  }
  return out;
}

// Each broken part is one replacement and the byte that broke it is read afresh: what comes
// out accounts for every byte once.
TEST(Utf8Decoder, CharactersAndBrokenSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<char32_t> out;
    bool pending = false;
  };
  // A valid beginning counts as one broken part: E2 95 before C3 gives one replacement. In E0 80
  // 80 the first 80 is already out of range after E0, so the lead and both stray continuations
  // give one each, three in all.
  const std::vector<Case> cases = {
      {"ASCII", "A~", {U'A', U'~'}},
      {"two bytes", "\xC2\xB0\xC3\xA9", {0xB0, 0xE9}},
      {"three bytes", "\xE2\x95\x90", {0x2550}},
      {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
      {"the largest", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"a lead then ASCII",
       "\xC3"
       "A",
       {kBad, U'A'}},
      {"a lead then another lead", "\xE2\x95\xC3\xA9", {kBad, 0xE9}},
      {"a stray continuation", "\x80\xBF", {kBad, kBad}},
      {"overlong two", "\xC0\xAF", {kBad, kBad}},
      {"overlong three", "\xE0\x80\x80", {kBad, kBad, kBad}},
      {"overlong four", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},
      {"a surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"bytes no UTF-8 has", "\xF5\xFE\xFF", {kBad, kBad, kBad}},
      {"unfinished", "\xF0\x9F\x98", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Decoder decoder;
    EXPECT_EQ(Decode(decoder, c.bytes), c.out);
    EXPECT_EQ(decoder.Pending(), c.pending);
    // Abandon reports whether a sequence was under way and drops it, so the next bytes start
    // clean.
    EXPECT_EQ(decoder.Abandon(), c.pending);
    EXPECT_FALSE(decoder.Pending());
    EXPECT_EQ(Decode(decoder, "\xC3\xA9"), std::vector<char32_t>{0xE9}) << "afresh after it";
  }
}

TEST(Utf8Decoder, ASequenceSplitAnywhereDecodesAsAWhole) {
  // The literal is broken before the C because a hex escape takes every hex digit that follows,
  // and B0C would be read as one number.
  const std::string text =
      "23\xC2\xB0"
      "C \xE2\x95\x90 \xF0\x9F\x98\x80!";
  Utf8Decoder whole;
  const std::vector<char32_t> expected = Decode(whole, text);
  // Both ends are included, so one half may be empty: 15 bytes give 16 splits.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    Utf8Decoder decoder;
    std::vector<char32_t> out = Decode(decoder, text.substr(0, split));
    for (char32_t c : Decode(decoder, text.substr(split)))
      out.push_back(c);
    EXPECT_EQ(out, expected) << split;
  }
}

// Glyph numbers are those of code page 437. KeyAsUtf8 goes the other way: 0x82 is U+00E9, sent as
// C3 A9. Characters the code page lacks, such as U+2713, share the one replacement glyph.
TEST(Utf8Text, GlyphsOfThePcAndTheSquareForTheRest) {
  EXPECT_EQ(Utf8Glyph(0xB0), 0xF8);    // degree
  EXPECT_EQ(Utf8Glyph(0xE9), 0x82);    // e acute
  EXPECT_EQ(Utf8Glyph(0x2550), 0xCD);  // double horizontal line
  EXPECT_EQ(Utf8Glyph(0x263A), 0x01);  // the smiling face
  EXPECT_EQ(Utf8Glyph(0x1F600), kUtf8ReplacementGlyph);
  EXPECT_EQ(Utf8Glyph(0x2713), kUtf8ReplacementGlyph);
  EXPECT_EQ(Utf8Glyph(Utf8Decoder::kReplacement), kUtf8ReplacementGlyph);
  EXPECT_EQ(KeyAsUtf8(0x82), "\xC3\xA9");
  EXPECT_EQ(KeyAsUtf8(0x9C), "\xC2\xA3");      // pound
  EXPECT_EQ(KeyAsUtf8(0xCD), "\xE2\x95\x90");  // double horizontal line
  EXPECT_EQ(KeyAsUtf8('a'), "a");
}

}  // namespace
}  // namespace quorvel
