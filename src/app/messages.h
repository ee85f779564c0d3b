// The numbered message line on row 1: the script engine's failure report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

struct Program;

// The codes with a text. Codes above 9 are script errors: they end the run in progress.
// Any other code shows an empty message (4 is used that way).
enum class MessageCode : std::uint16_t {
  kSelectFieldData = 3,  // a key that no input field takes
  kEmpty = 4,
  kSyntaxError = 5,  // shows CurrentLine
  // A FIELD or MULTIF the form's tables have no room for: the command does nothing.
  kFieldLimit = 6,
  kChoiceLimit = 7,
  kFieldOutOfRange = 8,  // shows CurrentLine
  kIfSyntax = 10,
  kLabelNotFound = 11,  // shows CurrentLine
  kReturnWithoutGosub = 12,
  kPopTextWithoutPush = 13,
  kPopCounterWithoutPush = 14,
  kNoSuchFile = 15,       // shows CurrentLine
  kComspecNotFound = 16,  // ends the program
  kCaseLimit = 17,
  kGosubTooDeep = 18,
  kPushTooDeep = 19,
  kMenuTooDeep = 20,
};

constexpr bool IsScriptError(MessageCode code) {
  return static_cast<std::uint16_t>(code) > 9;
}

std::string MessageText(const Program& p, MessageCode code);
void ShowMessage(Program& p, MessageCode code);
// A script error of a text of its own: shown as the numbered ones above 9 are, and the run
// in progress ends the same way.
void ShowScriptError(Program& p, std::string_view text);
// A text of its own on the message line, waited on as the numbered ones are; no run ends.
void ShowMessageAndWait(Program& p, std::string_view text);

// A failure the user must learn of at once (a file that cannot be written): the text on the
// message line of the whole screen, a key waited for (not in host mode), then the window and
// the cursor as they were (terminal mode redraws its status line, a toggle having changed).
void ShowFailure(Program& p, std::string_view text);
// An outcome to be seen but not waited on (a transfer's end): the text on the message line of
// the whole screen, then the window and the cursor as they were.
void ShowOutcome(Program& p, std::string_view text);

}  // namespace quorvel
