// The simpler menu commands: erase, print, run a command line, wait for a time of day, open
// the save file.
#pragma once

#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

void EraseFile(Program& p);         // Y
void PrintFile(Program& p);         // P
void RunCommandLine(Program& p);    // U
void WaitForTime(Program& p);       // I
void OpenSaveFileMenu(Program& p);  // O

}  // namespace quorvel
