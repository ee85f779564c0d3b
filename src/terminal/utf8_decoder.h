// UTF-8 text that arrives a byte at a time, in pieces of any size: each byte either completes
// a character, waits for the rest of one, or shows that a sequence is broken. A broken or
// ill-formed sequence becomes one replacement character for each of its longest valid
// beginnings, and the byte that broke it starts afresh, so no byte is lost and none is taken
// twice (the usual practice of UTF-8 decoders: overlong forms, surrogates and code points
// beyond U+10FFFF are refused at the byte where they become so).
#pragma once

#include <cstdint>

namespace quorvel {

class Utf8Decoder {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;

  // Takes the next byte; writes what it completes to out and returns how many (0, 1 or 2: a
  // replacement for the sequence the byte broke, then what the byte itself gives).
  int Feed(std::uint8_t byte, char32_t out[2]);
  // A sequence has begun and is not complete.
  bool Pending() const { return needed_ > 0; }
  // Drops a pending sequence (the text went on with something else); true when there was one,
  // which then counts as one replacement.
  bool Abandon();

 private:
  int Start(std::uint8_t byte, char32_t& out);
  void Reset();

  char32_t code_ = 0;
  int needed_ = 0;             // continuation bytes still to come
  std::uint8_t lower_ = 0x80;  // the range the next continuation byte must lie in
  std::uint8_t upper_ = 0xBF;
};

}  // namespace quorvel
