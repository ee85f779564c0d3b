// Script lines: reading them from the script file or inline from the command file, telling
// data from commands, finding a command's keyword and running it, the text items of SEND and
// its kin, and the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Where the line in hand stands: the script's name and its line number ("LOGON.TXT line 3").
std::string ScriptLinePlace(Program& p, const ScriptRunner& r);
// A fault in the line in hand (a number item that is no number): inside a run, the message
// line shows it with the line's place and the run ends as after any script error; false
// outside a run, where the caller deals with it.
bool EndRunOnFault(Program& p, std::string_view message);
// A problem with the line in hand that the run goes on after (a line cut at 255 characters):
// said on the message line with the line's place, the first of a run waited on as a message.
// Nothing outside a run.
void NoteLineProblem(Program& p, std::string_view what);

// The commands of this group.
void BegDataCommand(Program& p, ScriptRunner& r);
void NoDataCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
