// The background poll of every long-running operation: Ctrl-A aborts, Ctrl-T gives a
// nested terminal and then aborts, Ctrl-C ends the program, and in host mode any other key
// starts a message from the operator to the caller.
#pragma once

#include "app/program.h"

namespace quorvel {

// A key was pressed during a long operation: what it asks for. True when the caller should
// abort.
bool HandlePolledKey(Program& p);

// True when the caller should abort. Never waits when no key is waiting. Inline: a transfer
// calls it for every byte it takes, and the check itself is all it costs then.
inline bool Poll(Program& p) {
  if (!p.pc.crt.KeyPressed()) return false;
  return HandlePolledKey(p);
}

}  // namespace quorvel
