// The interactive terminal: received text shown, typed keys sent, a few local keys, the line
// history with its recall editor, the function-key texts and the saved screen.
#pragma once

#include <cstdint>

namespace quorvel {

struct Program;

void TerminalMode(Program& p);
void StatusLine(Program& p);
void SaveScreen(Program& p);
void RestoreScreen(Program& p);
void KeyStep(Program& p, char& ch, std::uint16_t& got);
// scanCode: an extended key's, read already (-1: read it when the key is one).
bool LocalKey(Program& p, char& ch, int scanCode = -1);
void NextHistoryLine(Program& p);
void RecallEditor(Program& p);
// Lines 1..10 of the function-key file, each cut to 64 characters; missing ones are empty.
void LoadFunctionKeys(Program& p);

}  // namespace quorvel
