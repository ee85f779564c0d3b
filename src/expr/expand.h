// Text expansion of "|%" references in command-file and script lines.
#pragma once

#include "base/text.h"

namespace quorvel {

struct Program;

// Replaces the references in text by their values, in place.
void ExpandText(Program& p, Text& text);

}  // namespace quorvel
