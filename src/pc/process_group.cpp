/*
 * Ends a process group in stages: a hang-up, then a look every 10 ms until the leader is reaped
 * and no live member remains or the grace runs out, then a kill. Liveness comes from scanning
 * /proc, because signal 0 also succeeds on zombies. The group id must be the leader's pid, since
 * waitpid gets it too.
 */
#include "pc/process_group.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::pc {
namespace {

constexpr int kLookMs = 10;

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The state letter and the process group of /proc/PID/stat; false when it has gone.
bool ReadStat(const char* pid, char& state, long& group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  std::FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  // The name in parentheses may hold anything: the fields start after its last ')'.
  const char* close = std::strrchr(line, ')');
  if (!close) return false;
  long parent = 0;
  // For "7 (a) b) S 1 7" the text after the last ')' gives state S, parent 1, group 7.
  return std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

}  // namespace

bool GroupHasLiveMembers(pid_t group) {
  if (killpg(group, 0) != 0) return false;  // not even a zombie is left
  DIR* proc = opendir("/proc");
  // Without /proc the group counts as alive, so the caller waits out its grace.
  if (!proc) return true;
  bool live = false;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char state = 0;
    long pgrp = 0;
    if (ReadStat(e->d_name, state, pgrp) && pgrp == group && state != 'Z') {
      live = true;
      break;
    }
  }
  closedir(proc);
  return live;
}

void EndProcessGroup(pid_t group, bool leaderReaped) {
  // Group 0 would make killpg signal the caller's own group.
  if (group <= 0) return;
  killpg(group, SIGHUP);
  killpg(group, SIGCONT);
  const long long deadline = NowMs() + kHangUpGraceMs;
  for (;;) {
    int status;
    if (!leaderReaped && waitpid(group, &status, WNOHANG) == group) leaderReaped = true;
    if (leaderReaped && !GroupHasLiveMembers(group)) break;
    if (NowMs() >= deadline) break;
    usleep(kLookMs * 1000);
  }
  killpg(group, SIGKILL);
  if (!leaderReaped) {
    int status;
    // A signal restarts this blocking wait; another error, such as ECHILD, ends it.
    while (waitpid(group, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace quorvel::pc
