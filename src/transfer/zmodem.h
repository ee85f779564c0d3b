// ZMODEM in both directions, hooked into the transfer menus under the letter Z.
#pragma once

namespace quorvel {

struct Program;

// Sends the files that AnswerLine names (one name, several names or a wildcard pattern). The
// menu has checked that they exist and that the line has 8 data bits.
void ZmodemSend(Program& p);
// Receives a batch into the current directory, under the names the sender gives.
void ZmodemReceive(Program& p);

}  // namespace quorvel
