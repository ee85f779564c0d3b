// How the program's one loop sleeps: a poll of its descriptors until one is ready or the
// timeout runs out. The system's poll on the real clock; a test gives its own, which moves
// the virtual clock on instead of sleeping and says which descriptors are ready.
#pragma once

#include <poll.h>

#include <vector>

namespace quorvel::pc {

class Poller {
 public:
  virtual ~Poller() = default;
  // As poll(2): fills revents and returns how many have some; timeoutMs -1 waits for ever.
  virtual int Poll(std::vector<pollfd>& fds, int timeoutMs) = 0;
};

class SystemPoller final : public Poller {
 public:
  int Poll(std::vector<pollfd>& fds, int timeoutMs) override {
    return poll(fds.data(), fds.size(), timeoutMs);
  }
};

}  // namespace quorvel::pc
