// A command run for a caller works in a process group of its own, so that it and everything
// it starts can be ended together: when the call is over, when the operator aborts, when the
// program ends.
#pragma once

#include <sys/types.h>

namespace quorvel::pc {

// How long a hung-up group has to end by itself before it is killed.
constexpr int kHangUpGraceMs = 3000;

// Whether a process of the group is alive (a zombie that nobody reaps is not).
bool GroupHasLiveMembers(pid_t group);
// SIGHUP (and SIGCONT, for a stopped one) to the group; whatever is still alive after the
// grace gets SIGKILL. The leader, the program's own child, is reaped unless it already was.
void EndProcessGroup(pid_t group, bool leaderReaped);

}  // namespace quorvel::pc
