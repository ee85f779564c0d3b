/*
 * Turns a byte stream into steps, one byte per call, with wait_ deciding what the next byte means.
 * With nothing pending, Push looks the byte up and Begin either returns a finished step or sets a
 * wait; otherwise Continue takes the byte for the open sequence. When a sequence ends, NextRepeat
 * may start another run of a counted action, so the parser can be waiting again although a step
 * was returned.
 */
#include "terminal/emulation_parser.h"

#include "terminal/emulation_actions.h"
#include "terminal/terminal_state.h"

namespace quorvel {

EmulationStep EmulationParser::Push(std::uint8_t byte, const EmulationState& tables) {
  if (wait_ != Wait::kNone) return Continue(byte, tables);
  // The top bit is ignored for the lookup only: 0x9B finds the entry of 0x1B. Zero never reaches
  // the table.
  const std::uint8_t c = byte & 0x7F;
  if (c < 1 || !tables.ReceiveTable[c].present)
    return EmulationStep::Of(EmulationStep::Kind::kShow);
  return Begin(tables.ReceiveTable[c].action & 0xFF, tables, true);
}

EmulationStep EmulationParser::Start(int action, const EmulationState& tables) {
  if (action < 0 || action > 255) return {};  // no action has such a number
  return Begin(action, tables, false);
}

void EmulationParser::GiveUp() {
  wait_ = Wait::kNone;
  // The repeats go too: one left here would start its action again when some later sequence ended.
  repeatCount_ = 0;
}

EmulationStep EmulationParser::Begin(int action, const EmulationState& tables,
                                     bool fromReceiveTable) {
  using Action = EmulationActionNumber;
  (void)tables;
  switch (static_cast<Action>(action)) {
    case Action::kCursorAddress:
      wait_ = Wait::kAddressFirst;
      return {};
    case Action::kLeadIn:
      wait_ = Wait::kLeadIn;
      return {};
    case Action::kControlSequence:
      wait_ = Wait::kPlainSequence;
      plain_.Clear();
      return {};
    case Action::kAnsiSequence:
      wait_ = Wait::kAnsiSequence;
      numbers_.fill(0);
      numberCount_ = 0;
      marker_ = 0;
      intermediate_ = malformed_ = false;
      return {};
    case Action::kSkipByte:
      wait_ = Wait::kSkipByte;
      return {};
    case Action::kDesignateG0:
    case Action::kDesignateG1:
      wait_ = Wait::kDesignator;
      designatedSet_ = static_cast<Action>(action) == Action::kDesignateG1 ? 1 : 0;
      return {};
    case Action::kNewLineKept:
      // Only a received character can be kept; reached otherwise it is a plain new line.
      if (fromReceiveTable) return EmulationStep::Of(EmulationStep::Kind::kNewLineKept);
      return EmulationStep::Action(static_cast<int>(Action::kNewLine));
    default:
      return EmulationStep::Action(static_cast<int>(action));
  }
}

EmulationStep EmulationParser::Continue(std::uint8_t byte, const EmulationState& tables) {
  EmulationStep step;
  switch (wait_) {
    case Wait::kAddressFirst:
      addressFirst_ = byte;
      wait_ = Wait::kAddressSecond;
      return {};
    case Wait::kAddressSecond: {
      wait_ = Wait::kNone;
      // With a CursorOffset of 32, bytes 36 and 41 give 5 and 10: column 5, row 10, or the reverse
      // with RowFirst. Nothing is clamped, so a byte below the offset gives 0 or less.
      const int a = addressFirst_ - tables.CursorOffset + 1;
      const int b = byte - tables.CursorOffset + 1;
      step.kind = EmulationStep::Kind::kCursorTo;
      step.column = tables.RowFirst ? b : a;
      step.row = tables.RowFirst ? a : b;
      break;
    }
    case Wait::kLeadIn:
      // Cleared before Begin, which may set a wait of its own that clearing afterwards would
      // cancel. A byte without an entry is swallowed along with the lead-in.
      wait_ = Wait::kNone;
      if (byte >= 1 && byte <= 127 && tables.LeadInTable[byte].present)
        step = Begin(tables.LeadInTable[byte].action & 0xFF, tables, false);
      break;
    case Wait::kPlainSequence:
      plain_.Append(static_cast<char>(byte));  // past 20 characters bytes are dropped
      if (!((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))) return {};
      wait_ = Wait::kNone;
      step = PlainSequenceEnd(static_cast<char>(byte), tables);
      break;
    case Wait::kAnsiSequence:
      step = AnsiSequenceByte(byte, tables);
      break;
    case Wait::kSkipByte:
      wait_ = Wait::kNone;
      break;
    case Wait::kDesignator:
      wait_ = Wait::kNone;
      step.kind = EmulationStep::Kind::kCharacterSet;
      step.set = designatedSet_;
      step.designator = static_cast<char>(byte);
      break;
    case Wait::kNone:
      break;
  }
  if (wait_ == Wait::kNone) NextRepeat(tables);
  return step;
}

// An entry with left at 2 gives two more runs: each end takes one off and waits again, and the
// third end finds 0 and pops it. The loop then tries the entry beneath, so an outer repeat resumes
// once the inner one is spent.
void EmulationParser::NextRepeat(const EmulationState& tables) {
  while (repeatCount_ > 0 && wait_ == Wait::kNone) {
    Repeat& top = repeats_[repeatCount_ - 1];
    if (top.left <= 0) {
      --repeatCount_;
      continue;
    }
    --top.left;
    Begin(top.action, tables, false);  // a waiting action: it returns nothing yet
  }
}

}  // namespace quorvel
