// The simpler menu commands: erase, print, run a command line, wait for a time of day, the
// save file, and the modem reset.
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
void EraseFile(Program& p);         // Y
void PrintFile(Program& p);         // P
void RunCommandLine(Program& p);    // U
void WaitForTime(Program& p);       // I
void OpenSaveFileMenu(Program& p);  // O
void OpenSaveFile(Program& p, std::string_view name);
void CloseSaveFile(Program& p);  // C
// Capture into the save file. A write that fails closes the file, turns capture off and
// says so (SaveFileFailed); false then.
bool SaveFileWrite(Program& p, std::string_view text);
void SaveFileFailed(Program& p);
void AddFormFeed(Program& p);  // F
void ModemReset(Program& p);

}  // namespace quorvel
