#include "terminal/utf8_decoder.h"

namespace quorvel {

void Utf8Decoder::Reset() {
  code_ = 0;
  needed_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
}

bool Utf8Decoder::Abandon() {
  const bool pending = Pending();
  Reset();
  return pending;
}

// A byte outside a sequence: a character of its own, the lead of a sequence, or a byte that
// cannot begin one (a stray continuation byte, C0, C1, F5..FF).
int Utf8Decoder::Start(std::uint8_t byte, char32_t& out) {
  if (byte < 0x80) {
    out = byte;
    return 1;
  }
  if (byte >= 0xC2 && byte <= 0xDF) {
    needed_ = 1;
    code_ = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    needed_ = 2;
    code_ = byte & 0x0F;
    if (byte == 0xE0) lower_ = 0xA0;  // no overlong forms
    if (byte == 0xED) upper_ = 0x9F;  // no surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    needed_ = 3;
    code_ = byte & 0x07;
    if (byte == 0xF0) lower_ = 0x90;
    if (byte == 0xF4) upper_ = 0x8F;  // nothing beyond U+10FFFF
  } else {
    out = kReplacement;
    return 1;
  }
  return 0;
}

int Utf8Decoder::Feed(std::uint8_t byte, char32_t out[2]) {
  if (!Pending()) return Start(byte, out[0]);
  if (byte < lower_ || byte > upper_) {
    Reset();
    out[0] = kReplacement;
    return 1 + Start(byte, out[1]);
  }
  lower_ = 0x80;
  upper_ = 0xBF;
  code_ = code_ << 6 | (byte & 0x3F);
  if (--needed_ > 0) return 0;
  out[0] = code_;
  Reset();
  return 1;
}

}  // namespace quorvel
