// The two interpreters behind ESC [: the classic one of action 20 (parameters up to a
// letter, a few finals, the lead-in table for the counted moves) and the full one of action
// 24 (ECMA-48's grammar: numbers, a private marker, intermediates, any final from @ to ~).
#include <algorithm>

#include "base/control_codes.h"
#include "terminal/emulation_actions.h"
#include "terminal/emulation_parser.h"
#include "terminal/terminal_state.h"

namespace quorvel {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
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

constexpr bool IsWaitingAction(int action) {
  using Action = EmulationActionNumber;
  switch (static_cast<Action>(action)) {
    case Action::kCursorAddress:
    case Action::kLeadIn:
    case Action::kControlSequence:
    case Action::kAnsiSequence:
    case Action::kSkipByte:
    case Action::kDesignateG0:
    case Action::kDesignateG1:
      return true;
    default:
      return false;
  }
}

}  // namespace

EmulationStep EmulationParser::PlainSequenceEnd(char final, const EmulationState& tables) {
  const std::string_view text = plain_.View();
  if (text[0] == '?') return {};
  const ActionEntry& lead = tables.LeadInTable[static_cast<std::uint8_t>(final)];
  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'P':
    case 'L':
    case 'M': {
      const int count = LeadingNumber(text);
      if (!lead.present || count < 1) return {};
      const auto action = static_cast<std::uint8_t>(lead.action & 0xFF);
      if (!IsWaitingAction(action)) return EmulationStep::Action(action, count);
      // A count of an action that takes more bytes runs it again each time it has ended.
      EmulationStep step = Begin(action, tables, false);
      if (count > 1 && repeatCount_ < kRepeatDepth) repeats_[repeatCount_++] = {action, count - 1};
      return step;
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
      return EmulationStep::CursorTo(column, row);
    }
    case 'J':
      if (text == "J" || text[0] == '0')
        return EmulationStep::Action(static_cast<int>(EmulationActionNumber::kClearToEndOfScreen));
      if (text[0] == '2')
        return EmulationStep::Action(static_cast<int>(EmulationActionNumber::kClearScreen));
      return {};
    case 'K':
      if (text == "K" || text[0] == '0')
        return EmulationStep::Action(static_cast<int>(EmulationActionNumber::kClearToEndOfLine));
      return {};
    case 'c':
      return EmulationStep::Send("\x1b[?1;0c");
    default:
      return {};  // 'l', 'q', 'm' and every other final
  }
}

EmulationStep EmulationParser::AnsiSequenceByte(std::uint8_t byte, const EmulationState& tables) {
  if (byte >= '0' && byte <= '9') {
    if (numberCount_ == 0) numberCount_ = 1;
    if (numberCount_ <= numbers_.size()) {
      std::uint16_t& n = numbers_[numberCount_ - 1];
      n = static_cast<std::uint16_t>(
          std::min<int>(n * 10 + (byte - '0'), emulation::kAnsiNumberLimit));
    }
    if (intermediate_) malformed_ = true;
    return {};
  }
  if (byte == ';' || byte == ':') {  // a colon's sub-numbers (38:5:n) count as numbers
    numberCount_ = (numberCount_ == 0 ? 1 : numberCount_) + 1;
    if (intermediate_) malformed_ = true;
    return {};
  }
  if (byte >= '<' && byte <= '?') {
    if (numberCount_ == 0 && marker_ == 0 && !intermediate_)
      marker_ = static_cast<char>(byte);
    else
      malformed_ = true;
    return {};
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    intermediate_ = true;
    return {};
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    wait_ = Wait::kNone;
    if (malformed_) return {};
    EmulationStep step = EmulationStep::Of(EmulationStep::Kind::kAnsi);
    step.final = static_cast<char>(byte);
    step.marker = marker_;
    step.intermediate = intermediate_;
    step.numberCount = std::min(numberCount_, numbers_.size());
    step.numbers = numbers_.data();
    return step;
  }
  if (byte == kEscape) {
    // A sequence cut short by the start of the next: the ESC begins afresh.
    GiveUp();
    return Push(byte, tables);
  }
  if (byte == kCancel || byte == kSubstitute) GiveUp();
  return {};  // other control characters, DEL and bytes above 127 inside a sequence: dropped
}

}  // namespace quorvel
