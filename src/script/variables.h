// The script's variables and counters and their commands: SET in all its forms, INC, DEC,
// the text and counter stacks, CLEAR, the text edits and READKBD.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "script/script_state.h"

namespace quorvel {

struct Program;

// %n and Cn for a number a command read; a number outside 0..31 names nothing (nullptr), and
// the command then leaves every variable as it was.
Text* VariableAt(Program& p, int n);
std::int16_t* CounterAt(Program& p, int n);
// The expression at the start of CurrentLine (the line itself is not cut).
std::int16_t ExpressionAtStart(Program& p);

// The commands of this group.
void SetCommand(Program& p, ScriptRunner& r);
void IncCommand(Program& p, ScriptRunner& r);
void DecCommand(Program& p, ScriptRunner& r);
void PushCommand(Program& p, ScriptRunner& r);
void PopCommand(Program& p, ScriptRunner& r);
void ClearCommand(Program& p, ScriptRunner& r);
void InsertCommand(Program& p, ScriptRunner& r);
void DeleteCommand(Program& p, ScriptRunner& r);
void TrimCommand(Program& p, ScriptRunner& r);
void PadCommand(Program& p, ScriptRunner& r);
void UpStrCommand(Program& p, ScriptRunner& r);
void ReadKbdCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
