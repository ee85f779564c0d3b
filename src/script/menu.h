// MENU: a main-menu command run from a script, its answers taken from the rest of the line.
#pragma once

#include "script/script_state.h"

namespace quorvel {

struct Program;

void RunMenuCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
