// Script lines: reading them from the script file or inline from the command file, telling
// data from commands, finding a command's keyword and running it, the text items of SEND and
// its kin, and the end of a run.
#pragma once

#include <cstdint>

#include "script/script_state.h"

namespace quorvel {

struct Program;

// Sets up a run: every field of the runner at its start value except the source, and the
// program-wide flags a run starts with.
void StartScriptRun(Program& p, ScriptRunner& r);
// The next line into CurrentLine; stopRun at the end of the script.
void ReadScriptLine(Program& p, ScriptRunner& r, bool expand);
// Classifies CurrentLine and runs it if it is a command; sendThisLine stays set only for data.
void ProcessScriptLine(Program& p, ScriptRunner& r);
void EndScript(Program& p, ScriptRunner& r, bool release);

// Removes the keyword's offset, prepares the arguments and runs command number (0..44).
void ExecuteCommand(Program& p, ScriptRunner& r, int number, std::uint8_t offset);
// Turns the text items in CurrentLine ("quoted text" and character codes) into one text.
void BuildTextValue(Program& p);
// Count 0: cuts CurrentLine up to and including the first separator; otherwise cuts count
// characters. Then the leading blanks.
void SkipPast(Program& p, char separator, int count);
// Two numbers from a comma list (FIELD, MULTIF); false after message 5.
bool ParseCommaPair(Program& p, std::int16_t& first, std::int16_t& second);

// The commands of this group.
void BegDataCommand(Program& p, ScriptRunner& r);
void NoDataCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
