// The send and receive menus of the main menu and host mode, and the ASCII receive.
#pragma once

namespace quorvel {

struct Program;

void SendMenu(Program& p);     // S
void ReceiveMenu(Program& p);  // R
// Runs a text through the script engine: the file named by AnswerLine, or the lines that
// follow in the command file up to |EOF (inline). Every line that is no command is sent.
void AsciiSend(Program& p, bool inlineSource);
// Captures received text into the open SaveFile until the line is quiet for 8 seconds.
void AsciiReceive(Program& p);

}  // namespace quorvel
