// The small ANSI interpreter behind ESC [: parameters, then a final letter.
#include "app/program.h"
#include "serial/driver.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

constexpr std::size_t kParameterLimit = 20;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsFinal(std::uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The decimal digits at the start of a text as a 16-bit number; 1 when it starts otherwise.
std::int16_t LeadingNumber(std::string_view s) {
  if (s.empty() || !IsDigit(s[0])) return 1;
  std::uint16_t value = 0;
  for (char c : s) {
    if (!IsDigit(c)) break;
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace

void ControlSequence(Program& p) {
  BoundedText<kParameterLimit> s;
  std::uint8_t final = 0;
  for (;;) {
    std::uint8_t b = 0;
    if (!WaitSequenceByte(p, b)) return;  // given up: nothing happens
    s.Append(static_cast<char>(b));       // past 20 characters bytes are dropped
    if (IsFinal(b)) {
      final = b;
      break;
    }
  }
  const std::string_view text = s.View();
  if (text[0] == '?') return;
  pc::Crt& crt = p.pc.crt;
  const ActionEntry& lead = p.emulation.LeadInTable[final];
  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'P':
    case 'L':
    case 'M': {
      const int count = LeadingNumber(text);
      for (int i = 0; i < count && lead.present; ++i)
        EmulationAction(p, lead.action & 0xFF);
      break;
    }
    case 'H':
    case 'f': {
      int row = 1, column = 1;
      if (text.size() > 1) {
        if (text[0] != ';') row = LeadingNumber(text);
        auto semicolon = text.find(';');
        if (semicolon != std::string_view::npos) {
          std::string_view rest = text.substr(semicolon + 1);
          if (rest.size() > 1) column = LeadingNumber(rest);
        }
      }
      crt.GotoXY(column, row);
      break;
    }
    case 'J':
      if (text == "J" || text[0] == '0')
        EmulationAction(p, EmulationActionNumber::kClearToEndOfScreen);
      else if (text[0] == '2')
        EmulationAction(p, EmulationActionNumber::kClearScreen);
      break;
    case 'K':
      if (text == "K" || text[0] == '0')
        EmulationAction(p, EmulationActionNumber::kClearToEndOfLine);
      break;
    case 'c':
      SendText(p, false, "\x1b[?1;0c");
      break;
    default:
      break;  // 'l', 'q', 'm' and every other final
  }
}

}  // namespace quorvel
