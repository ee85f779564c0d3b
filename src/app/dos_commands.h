// DOS commands: a command text run through the command interpreter, with the port released
// for the time it runs.
#pragma once

#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

// The DOS command tail for a command text; in host mode it runs the text on the serial line.
BoundedText<128> CommandTail(const Program& p, std::string_view text);
// Runs the text through the command interpreter with the port released; true when the
// command had the user's terminal (see CommandInterpreter::Execute for pauseAfter).
bool RunDosCommand(Program& p, std::string_view text, bool pauseAfter = false);

}  // namespace quorvel
