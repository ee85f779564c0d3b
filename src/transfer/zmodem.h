// ZMODEM in both directions, hooked into the transfer menus under the letter Z: streaming
// with CRC-32 (CRC-16 where the peer asks for it), error recovery by ZRPOS, batches, the
// continuation of a partly received file, and the receive's auto-start in terminal mode.
#pragma once

namespace quorvel {

struct Program;

// Sends the files that AnswerLine names (one name, several names or a wildcard pattern). The
// menu has checked that they exist and that the line has 8 data bits. The outcome shows on
// the screen and the message line, and in TimeoutFlag (set when any file did not get through).
void ZmodemSend(Program& p);
// Receives a batch into the current directory, under the names the sender gives: a name
// already taken gets a new one (never replacing a file), except that a sender asking to
// continue a file that is shorter here gets only the rest of it (not in host mode).
void ZmodemReceive(Program& p);

// Terminal mode's hook: every received byte goes by; true once a sender's ZRQINIT has come
// and auto-start is on.
bool ZmodemStartSeen(Program& p, char c);
// The receive auto-started: the terminal's screen is kept, the progress shown over it, and
// the screen given back with the outcome on a line of its own.
void ZmodemAutoReceive(Program& p);

}  // namespace quorvel
