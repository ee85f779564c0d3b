// The background poll of every long-running operation: Ctrl-A aborts, Ctrl-T gives a
// nested terminal and then aborts, Ctrl-C ends the program, and in host mode any other key
// starts a message from the operator to the caller.
#pragma once

namespace quorvel {

struct Program;

// True when the caller should abort. Never waits when no key is waiting.
bool Poll(Program& p);

}  // namespace quorvel
