// The emulation as a push parser: received bytes go in one at a time, and what the screen,
// the printer or the line must do comes out as a step. It reads the emulation's tables and
// keeps only where it is inside a sequence; it knows nothing of the screen or the line, so a
// sequence cut anywhere resumes with the next byte, and giving up on one is the caller's
// choice (the display gives a sequence three seconds of silence).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace quorvel {

struct EmulationState;

namespace emulation {
constexpr std::size_t kPlainParameterLimit = 20;  // action 20 keeps 20 characters
constexpr std::size_t kAnsiParameterLimit = 16;   // the full action keeps 16 numbers
constexpr std::uint16_t kAnsiNumberLimit = 9999;  // larger numbers count as this
}  // namespace emulation

struct EmulationStep {
  enum class Kind : std::uint8_t {
    kNone,          // taken, nothing to do (yet)
    kShow,          // not the emulation's: the byte is shown as any other
    kAction,        // a numbered action, count times (a count below 1 does nothing)
    kCursorTo,      // the cursor to column, row; a place outside the window leaves it
    kSend,          // text back to the remote
    kNewLineKept,   // a received LF shown as CR LF, still printed, captured and passed on
    kAnsi,          // a full ANSI control sequence: final, marker, the numbers
    kCharacterSet,  // set (0 for G0, 1 for G1) is the one designator names
  };
  Kind kind = Kind::kNone;
  std::uint8_t action = 0;
  int count = 1;
  int column = 0, row = 0;
  std::string_view text;  // kSend: a text of the program's own, never of the remote
  // kCharacterSet
  int set = 0;
  char designator = 0;
  // kAnsi
  char final = 0;
  char marker = 0;            // a private marker ('?', '<', '=', '>') before the numbers
  bool intermediate = false;  // bytes 0x20..0x2F before the final: a sequence not followed
  std::size_t numberCount = 0;
  const std::uint16_t* numbers = nullptr;  // an omitted number is 0; valid until the next Push

  static EmulationStep Of(Kind kind) {
    EmulationStep step;
    step.kind = kind;
    return step;
  }
  static EmulationStep Action(int action, int count = 1) {
    EmulationStep step = Of(Kind::kAction);
    step.action = static_cast<std::uint8_t>(action);
    step.count = count;
    return step;
  }
  static EmulationStep CursorTo(int column, int row) {
    EmulationStep step = Of(Kind::kCursorTo);
    step.column = column;
    step.row = row;
    return step;
  }
  static EmulationStep Send(std::string_view text) {
    EmulationStep step = Of(Kind::kSend);
    step.text = text;
    return step;
  }

  // The i-th number, or fallback when it is omitted or 0.
  int Number(std::size_t i, int fallback) const {
    return i < numberCount && numbers[i] != 0 ? numbers[i] : fallback;
  }
};

class EmulationParser {
 public:
  // A byte as it came from the line. Outside a sequence its 7-bit value is looked up in the
  // receive table; inside one the whole byte counts, as each sequence's rules say.
  EmulationStep Push(std::uint8_t byte, const EmulationState& tables);
  // Action n begun as a received character with that action begins it (an emulation file's
  // command 139); the actions that take more bytes leave the parser waiting for them.
  EmulationStep Start(int action, const EmulationState& tables);
  // Inside a sequence: the next byte belongs to it.
  bool Pending() const { return wait_ != Wait::kNone; }
  // The sequence so far is dropped, as if it had never begun.
  void GiveUp();

 private:
  enum class Wait : std::uint8_t {
    kNone,
    kAddressFirst,  // action 4: two bytes of position
    kAddressSecond,
    kLeadIn,         // action 10: the byte after the lead-in
    kPlainSequence,  // action 20: parameters up to a letter
    kAnsiSequence,   // the full action: parameters, intermediates, a final
    kSkipByte,       // one byte taken and dropped (ESC ( B)
    kDesignator,     // the byte that names a character set (ESC ( 0)
  };
  // A count of a waiting action (ESC [ 3 A with A as action 20) runs it again each time it
  // ends; repeats inside repeats nest this deep, and deeper ones run once.
  static constexpr std::size_t kRepeatDepth = 8;
  struct Repeat {
    std::uint8_t action = 0;
    int left = 0;
  };

  EmulationStep Begin(int action, const EmulationState& tables, bool fromReceiveTable);
  EmulationStep Continue(std::uint8_t byte, const EmulationState& tables);
  EmulationStep PlainSequenceEnd(char final, const EmulationState& tables);
  EmulationStep AnsiSequenceByte(std::uint8_t byte, const EmulationState& tables);
  // After a step, the next run of a repeated waiting action, if one is due.
  void NextRepeat(const EmulationState& tables);

  Wait wait_ = Wait::kNone;
  std::uint8_t addressFirst_ = 0;
  int designatedSet_ = 0;
  BoundedText<emulation::kPlainParameterLimit> plain_;
  // The full action's sequence so far.
  std::array<std::uint16_t, emulation::kAnsiParameterLimit> numbers_{};
  std::size_t numberCount_ = 0;
  char marker_ = 0;
  bool intermediate_ = false;
  bool malformed_ = false;
  std::array<Repeat, kRepeatDepth> repeats_{};
  std::size_t repeatCount_ = 0;
};

}  // namespace quorvel
