// The script engine's program-wide state.
#pragma once

#include "base/text.h"

namespace quorvel {

struct ScriptState {
  // The line most recently read by INFILE with its read option; the expansion inserts it.
  Text InFileLine;
};

}  // namespace quorvel
