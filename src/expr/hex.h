// The two hexadecimal conversions of the expansion's DECM and HEX references.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

// The value of a text of up to four hexadecimal digits, a signed 16-bit number with
// wrap-around (FFFF gives -1). "0" to "9" are worth their digit and any other character its
// code minus 55, so only upper-case letters are hexadecimal digits. In a longer text only the
// last four characters count: a fifth place would be worth 65536, which wraps to nothing.
std::int16_t HexToDecimal(std::string_view hex);

// The hexadecimal form of a decimal number (read like any number: blanks, a sign, "$" and
// hexadecimal digits allowed), without leading zeros: 255 gives FF, 0 gives 0. A text that
// is no number, or whose 16-bit value is below 0, writes "Syntax error in convert decimal"
// and gives the empty text.
BoundedText<5> DecimalToHex(Program& p, std::string_view decimal);

}  // namespace quorvel
