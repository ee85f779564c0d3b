// The capture into the save file: opening and closing it, writing to it, and what a write
// that fails does.
#pragma once

#include <string_view>

namespace quorvel {

struct Program;

void OpenSaveFile(Program& p, std::string_view name);
void CloseSaveFile(Program& p);  // C
// Capture into the save file. A write that fails closes the file, turns capture off and
// says so (SaveFileFailed); false then.
bool SaveFileWrite(Program& p, std::string_view text);
void SaveFileFailed(Program& p);
void AddFormFeed(Program& p);  // F

}  // namespace quorvel
