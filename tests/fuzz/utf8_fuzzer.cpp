// The UTF-8 decoder on any bytes, in two pieces split where the first byte says: what comes
// out is the same however the bytes are split, never more characters than bytes, and each a
// code point UTF-8 can carry or the replacement.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_machine.h"
#include "terminal/utf8_decoder.h"

using namespace quorvel;

namespace {

void Decode(Utf8Decoder& decoder, const std::uint8_t* data, std::size_t size,
            std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < size; ++i) {
    char32_t codes[2];
    const int n = decoder.Feed(data[i], codes);
    fuzz::Require(n >= 0 && n <= 2);
    out.insert(out.end(), codes, codes + n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  ++data;
  --size;
  Utf8Decoder whole;
  std::vector<char32_t> expected;
  Decode(whole, data, size, expected);
  const bool pending = whole.Pending();
  Utf8Decoder pieces;
  std::vector<char32_t> got;
  Decode(pieces, data, split < size ? split : size, got);
  if (split < size) Decode(pieces, data + split, size - split, got);
  fuzz::Require(got == expected);
  fuzz::Require(pieces.Pending() == pending);
  fuzz::Require(expected.size() + (pending ? 1 : 0) <= size);
  std::size_t ascii = 0;
  for (std::size_t i = 0; i < size; ++i)
    ascii += data[i] < 0x80;
  std::size_t asciiOut = 0;
  for (char32_t c : expected) {
    fuzz::Require(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
    asciiOut += c < 0x80;
  }
  fuzz::Require(asciiOut == ascii);  // every ASCII byte comes out once, whatever precedes it
  return 0;
}
