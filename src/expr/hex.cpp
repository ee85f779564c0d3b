/*
 * Converts hexadecimal text to signed 16-bit numbers and back through one table of place values,
 * walked up from the last digit or down from the highest place.
 */
#include "expr/hex.h"

#include <algorithm>
#include <array>

#include "app/program.h"
#include "expr/expression.h"

namespace quorvel {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::array<int, 4> kPlaceValues = {1, 16, 256, 4096};

}  // namespace

std::int16_t HexToDecimal(std::string_view hex) {
  int sum = 0;
  std::size_t places = std::min(hex.size(), kPlaceValues.size());
  for (std::size_t place = 0; place < places; ++place) {
    auto c = static_cast<unsigned char>(hex[hex.size() - 1 - place]);
    // A has code 65 and gives 10; a lower-case a gives 42, which spills into the next place.
    int digit = c >= '0' && c <= '9' ? c - '0' : c - 55;
    sum += digit * kPlaceValues[place];
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(sum));
}

BoundedText<5> DecimalToHex(Program& p, std::string_view decimal) {
  std::int16_t value = 0;
  if (ConvertNumber(decimal, value) != 0 || value < 0) {
    p.pc.crt.WriteLn("Syntax error in convert decimal");
    return {};
  }
  if (value == 0) return "0";
  BoundedText<5> hex;
  int rest = value;
  std::size_t place = kPlaceValues.size();
  // Stops before place reaches 0 only because zero has already returned; 255 stops at place 2,
  // where 255 / 16 gives F and the remainder 15 another F.
  while (rest / kPlaceValues[place - 1] == 0)
    --place;  // no leading zeros
  for (; place > 0; --place) {
    hex += kHexDigits[static_cast<std::size_t>(rest / kPlaceValues[place - 1])];
    rest %= kPlaceValues[place - 1];
  }
  return hex;
}

}  // namespace quorvel
