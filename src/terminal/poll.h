// The background poll of every long-running operation: Ctrl-A aborts, Ctrl-T gives a
// nested terminal and then aborts, Ctrl-C ends the program, and in host mode any other key
// starts a message from the operator to the caller.
#pragma once

#include "app/program.h"

namespace quorvel {

// A key was pressed during a long operation: what it asks for. True when the caller should
// abort.
bool HandlePolledKey(Program& p);

// In a host-mode call whose carrier was on: whether the caller has gone (the carrier is off).
// The first time it is seen, DTR drops: the line hangs up, and the modem answers no one else
// while the call's work is ended.
bool HostCallGone(Program& p);

// True when the caller should abort. Never waits when no key is waiting. Inline: a transfer
// calls it for every byte it takes, and the check itself is all it costs then. In a host-mode
// call, a caller who has gone aborts too, before a byte the modem says after the hang-up can
// be taken for the caller's.
inline bool Poll(Program& p) {
  if (p.host.CallWatched && HostCallGone(p)) [[unlikely]]
    return true;
  if (!p.pc.crt.KeyPressed()) return false;
  return HandlePolledKey(p);
}

}  // namespace quorvel
