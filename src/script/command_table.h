// What each command number runs.
#pragma once

#include "script/script_state.h"

namespace quorvel {

struct Program;

// A command takes its arguments from CurrentLine, as ExecuteCommand leaves it.
using CommandHandler = void (*)(Program& p, ScriptRunner& r);

// The handler of command number 0..44; a number outside that range does nothing.
CommandHandler CommandFor(int number);

}  // namespace quorvel
