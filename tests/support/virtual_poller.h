// The waits' poll on a clock the test moves: a descriptor that is ready now ends it at once;
// otherwise the clock moves on through what the test has set to happen (a byte that comes, a
// key typed, a line that changes) until one of them makes a descriptor ready, or to the
// poll's timeout. A poll that nothing could ever end throws Stalled. The production
// waits run on it unchanged, so a test of them is exact to the millisecond and never sleeps.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "pc/clock.h"
#include "pc/inline_waits.h"
#include "pc/poller.h"

namespace quorvel::testing {

// A clock that only the test moves, which the draw pacing takes for a real one.
class ManualClock final : public pc::Clock {
 public:
  pc::DateTime Now() override { return {}; }
  std::uint64_t SteadyMs() override { return ms; }
  std::uint32_t MsToNextSecond() override { return static_cast<std::uint32_t>(1000 - ms % 1000); }
  void Advance(std::uint64_t by) override { ms += by; }
  std::uint64_t ms = 10'000;
};

class VirtualPoller final : public pc::Poller {
 public:
  explicit VirtualPoller(pc::Clock& clock) : clock_(clock) {}

  // What happens afterMs from now.
  void After(std::uint64_t afterMs, std::function<void()> what) {
    events_.emplace(clock_.SteadyMs() + afterMs, std::move(what));
  }
  int Polls() const { return polls_; }

  int Poll(std::vector<pollfd>& fds, int timeoutMs) override {
    ++polls_;
    const std::uint64_t end =
        clock_.SteadyMs() + static_cast<std::uint64_t>(std::max(0, timeoutMs));
    for (;;) {
      if (const int ready = poll(fds.data(), fds.size(), 0); ready != 0) return ready;
      const std::uint64_t now = clock_.SteadyMs();
      if (events_.empty() || (timeoutMs >= 0 && events_.begin()->first > end)) break;
      // As a real poll, it goes on sleeping unless what happened made a descriptor ready.
      auto next = events_.begin();
      if (next->first > now) clock_.Advance(next->first - now);
      std::function<void()> what = std::move(next->second);
      events_.erase(next);
      what();
    }
    if (timeoutMs < 0) throw pc::Stalled("a poll for ever, and nothing more is to happen");
    if (end > clock_.SteadyMs()) clock_.Advance(end - clock_.SteadyMs());
    return 0;
  }

 private:
  pc::Clock& clock_;
  std::multimap<std::uint64_t, std::function<void()>> events_;
  int polls_ = 0;
};

}  // namespace quorvel::testing
