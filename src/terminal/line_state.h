// The line's state in terminal mode: DCD, DSR, CTS and RI as the modem-status register shows
// them, DTR and RTS as the program holds them, on the status line while Ctrl-] L has it on
// (updated as they change); Ctrl-] D and R toggle DTR and RTS, Ctrl-] B sends a break. A link
// that lacks some of these lines (a pseudo-terminal, TCP, the embedded modem) says which,
// once, and the status line shows them as "--" rather than as levels that mean nothing.
#pragma once

#include <string>

namespace quorvel {

struct Program;

void ToggleLineState(Program& p);
void ToggleDtr(Program& p);
void ToggleRts(Program& p);
void LocalBreak(Program& p);

// The lines have changed since the status line showed them (while the view is on).
bool LineStateChanged(Program& p);
// Row 1's text while the view is on, the lines read afresh.
std::string LineStateText(Program& p);

}  // namespace quorvel
