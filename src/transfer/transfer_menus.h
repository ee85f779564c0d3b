// The send and receive menus of the main menu and host mode, and the ASCII receive.
#pragma once

namespace quorvel {

struct Program;

void SendMenu(Program& p);     // S
void ReceiveMenu(Program& p);  // R
// Captures received text into the open SaveFile until the line is quiet for 8 seconds.
void AsciiReceive(Program& p);

}  // namespace quorvel
