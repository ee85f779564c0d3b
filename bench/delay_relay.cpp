// A line with a delay: runs the command after "--" with its standard input and output on a
// socket of its own, and passes what comes both ways on after holding each chunk N ms (a
// long-distance or satellite line, a telnet host far away). Order is kept; the bytes are not
// changed. Usage: delay_relay N -- COMMAND [ARG...]
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
  Clock::time_point due;
  std::string bytes;
};

struct Direction {
  int from;
  int to;
  std::deque<Held> held;
  bool ended = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: delay_relay MS -- COMMAND [ARG...]\n");
    return 2;
  }
  const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    close(pair[0]);
    close(pair[1]);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  close(pair[1]);
  Direction directions[2] = {{0, pair[0]}, {pair[0], 1}};
  char buffer[65536];
  for (;;) {
    int childStatus = 0;
    const bool childEnded = waitpid(child, &childStatus, WNOHANG) == child;
    bool busy = false;
    int timeout = 100;
    const auto now = Clock::now();
    for (Direction& d : directions) {
      while (!d.held.empty() && d.held.front().due <= now) {
        const std::string& b = d.held.front().bytes;
        for (std::size_t at = 0; at < b.size();) {
          const ssize_t n = write(d.to, b.data() + at, b.size() - at);
          if (n <= 0) return 1;
          at += static_cast<std::size_t>(n);
        }
        d.held.pop_front();
      }
      if (!d.held.empty()) {
        busy = true;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(d.held.front().due - now).count();
        timeout = std::min<int>(timeout, static_cast<int>(wait) + 1);
      }
    }
    if (childEnded && !busy) {
      // What the command wrote last is on its way; then the relay ends as the command did.
      return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 128;
    }
    pollfd fds[2] = {{directions[0].from, POLLIN, 0}, {directions[1].from, POLLIN, 0}};
    for (int i = 0; i < 2; ++i)
      if (directions[i].ended) fds[i].fd = -1;
    if (poll(fds, 2, timeout) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        directions[i].ended = true;
        continue;
      }
      directions[i].held.push_back({Clock::now() + delay, std::string(buffer, n)});
    }
  }
}
