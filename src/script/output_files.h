// The script's output to the screen, the trace file and the save file, the text file that
// INFILE reads line by line, and HANGUP.
#pragma once

#include "script/script_state.h"

namespace quorvel {

struct Program;

// The "~" line: its text items into the save file without a line end, while capture is on.
void WriteToSaveFile(Program& p);
// The "\" line: a new save file of that name; no name closes it.
void NewSaveFile(Program& p);
// The next line of the INFILE file, without its line end; empty at the end of the file (and
// with no file open).
Text ReadInFileLine(Program& p);

// The commands of this group.
void EchoCommand(Program& p, ScriptRunner& r);
void WriteCommand(Program& p, ScriptRunner& r);
void ClsCommand(Program& p, ScriptRunner& r);
void BeepCommand(Program& p, ScriptRunner& r);
void GotoXYCommand(Program& p, ScriptRunner& r);
void InFileCommand(Program& p, ScriptRunner& r);
void HangupCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
