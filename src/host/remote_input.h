// One line of text from the serial line, echoed back to its sender, with Backspace, an
// optional time-out, the operator's abort and the operator's message.
#pragma once

#include <cstddef>

#include "base/text.h"

namespace quorvel {

struct Program;

// timeout in seconds, 0 for none; at most `capacity` characters are kept (255 or 80).
void RemoteLineInput(Program& p, double timeout, Text& line, std::size_t capacity = 255);

}  // namespace quorvel
