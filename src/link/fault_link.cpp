/*
 * Passes bytes between the program and an inner link through two queues, one per direction. Spoil
 * decides the fate of each byte on its way in and stamps the survivors with a release time; Read
 * and FlushOutgoing let them go once the clock reaches it. TimerMs tells how soon to come back for
 * them.
 */
#include "link/fault_link.h"

#include <algorithm>
#include <limits>

namespace quorvel::link {

FaultLink::FaultLink(std::unique_ptr<pc::Link> inner, pc::Clock& clock, std::uint32_t seed,
                     FaultRates toProgram, FaultRates fromProgram)
    : inner_(std::move(inner)),
      clock_(clock),
      random_(seed),
      toProgram_(toProgram),
      fromProgram_(fromProgram) {}

void FaultLink::Spoil(const FaultRates& rates, const std::uint8_t* data, std::size_t size,
                      Direction& d) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const std::uint64_t now = clock_.SteadyMs();
  auto strikes = [&](double rate) {
    // With gap 3, a fault sets the count to 0, the next three bytes bring it to 1, 2 and 3 and are
    // spared, and the fourth may be hit. Even with gap 0 a byte suffers one fault at most, since
    // the count is 0 right after it.
    if (d.sinceFault <= rates.gap || !(chance(random_) < rate)) return false;
    d.sinceFault = 0;
    return true;
  };
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = data[i];
    ++d.sinceFault;
    if (strikes(rates.drop)) {
      ++d.counts.dropped;
      continue;
    }
    if (strikes(rates.corrupt)) {
      b ^= static_cast<std::uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random_));
      ++d.counts.corrupted;
    }
    // Never earlier than the byte before, which keeps the order: a byte delayed at time 1000 until
    // 1050 holds those behind it until 1050 as well.
    std::uint64_t release = std::max(d.lastRelease, now);
    if (rates.maxDelayMs > 0 && strikes(rates.delay)) {
      release = std::max(release, now + std::uniform_int_distribution<std::uint32_t>(
                                            1, rates.maxDelayMs)(random_));
      ++d.counts.delayed;
    }
    d.lastRelease = release;
    d.held.push_back({release, b});
    if (strikes(rates.duplicate)) {
      d.held.push_back({release, b});
      ++d.counts.duplicated;
    }
  }
}

int FaultLink::MsUntil(const std::deque<Held>& queue) const {
  if (queue.empty()) return -1;
  const std::uint64_t now = clock_.SteadyMs();
  const std::uint64_t at = queue.front().releaseMs;
  // Held bytes are looked at again soon even when due: the program may not have taken them.
  return at <= now ? 1 : static_cast<int>(std::min<std::uint64_t>(at - now, 60'000));
}

int FaultLink::TimerMs() const {
  int t = inner_->TimerMs();
  // Negative means no timer: -1 from the inner link and 20 from a queue give 20.
  for (int q : {MsUntil(in_.held), MsUntil(out_.held)})
    if (q >= 0) t = t < 0 ? q : std::min(t, q);
  return t;
}

void FaultLink::FlushOutgoing() {
  const std::uint64_t now = clock_.SteadyMs();
  std::vector<std::uint8_t> due;
  for (const Held& h : out_.held) {
    if (h.releaseMs > now) break;
    due.push_back(h.byte);
  }
  if (due.empty()) return;
  const std::size_t n = inner_->Write(due.data(), due.size());
  // What the inner link did not take stays at the front for the next flush.
  out_.held.erase(out_.held.begin(), out_.held.begin() + static_cast<long>(n));
}

void FaultLink::Service() {
  inner_->Service();
  FlushOutgoing();
}

std::size_t FaultLink::Read(std::uint8_t* buffer, std::size_t max) {
  // No more is taken from the inner link than the program can take: a link read under
  // credit must not pile up here.
  std::uint8_t chunk[1024];
  // With max 100 and 30 bytes already held, at most 70 more are read.
  const std::size_t room = in_.held.size() < max ? max - in_.held.size() : 0;
  const std::size_t n = room ? inner_->Read(chunk, std::min(room, sizeof chunk)) : 0;
  Spoil(toProgram_, chunk, n, in_);
  const std::uint64_t now = clock_.SteadyMs();
  std::size_t taken = 0;
  while (taken < max && !in_.held.empty() && in_.held.front().releaseMs <= now) {
    buffer[taken++] = in_.held.front().byte;
    in_.held.pop_front();
  }
  return taken;
}

std::size_t FaultLink::Write(const std::uint8_t* data, std::size_t size) {
  Spoil(fromProgram_, data, size, out_);
  FlushOutgoing();
  // Dropped and held bytes count as taken too, or the caller would offer them again.
  return size;
}

}  // namespace quorvel::link
