// XMODEM throughput against lrzsz: 8 MiB over socat pty pairs, this program sending to rx and
// receiving from sx, for both block checks. XMODEM waits for every ACK, so on a pty this
// measures how fast each end reacts to a byte. Each of the program's set-ups has its
// reference in the same run: lrzsz against itself with its ends in the same seats (the tool
// that does the program's job where the program sits). Prints the median of a few runs, the
// ratio of throughputs (above 1: this program is faster) and the median of the ratios within
// each round. Each round starts at another set-up, so that none always runs first or after
// the same one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"
#include "peer/xmodem_peer_util.h"

namespace {

using quorvel::bench::Median;

using namespace quorvel::xmodem_peer;

// Seconds of one run, or a negative value when the transfer failed.
template <typename Run>
double Timed(const char* what, const std::string& data, std::size_t padded, Run run) {
  const Outcome o = run();
  const bool whole = o.ready && o.reportedOk && o.file.size() == padded &&
                     o.file.compare(0, data.size(), data) == 0;
  if (!whole) {
    std::fprintf(stderr, "%s failed: %s\n%s\n%s\n", what, o.error.c_str(), o.screen.c_str(),
                 o.peerLog.c_str());
    return -1;
  }
  return o.wallSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 8) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string data = BinaryData(size);
  const std::size_t padded = (size + 127) / 128 * 128;
  std::printf(
      "XMODEM, %zu bytes over socat pty pairs, median of %d rounds (wall time, peer\n"
      "start to end; ratio: against the lrzsz row above it)\n\n",
      size, rounds);
  std::printf("%-5s %-24s %9s %9s %8s %8s\n", "check", "sender -> receiver", "seconds", "KB/s",
              "ratio", "rounds");
  bool failed = false;
  for (bool crc : {true, false}) {
    // Each of the program's set-ups, and lrzsz against itself with its ends in the same seats.
    struct SetUp {
      const char* program;
      const char* pair;
      Cable cable;
      bool programSends;
      std::vector<double> times, pairTimes;
    };
    SetUp setUps[] = {
        {"quorvel -> rx", "sx -> rx", Cable::kSocatPair, true, {}, {}},
        {"sx -> quorvel", "sx -> rx on the pty", Cable::kSocatPair, false, {}, {}},
        {"sx on a pty -> quorvel", "sx on a pty -> rx", Cable::kTwoPtys, false, {}, {}},
    };
    std::vector<std::function<void()>> runs;
    for (SetUp& s : setUps) {
      runs.push_back([&] {
        s.pairTimes.push_back(Timed(s.pair, data, padded, [&] {
          return RunLrzszPair(s.cable, s.programSends, crc, data);
        }));
      });
      // Sending a multiple of 128 bytes, the program adds a block of zeros.
      const std::size_t expected = padded + (s.programSends && size % 128 == 0 ? 128 : 0);
      runs.push_back([&, expected] {
        s.times.push_back(Timed(s.program, data, expected,
                                [&] { return RunTransfer(s.cable, s.programSends, crc, data); }));
      });
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(rounds); ++i)
      for (std::size_t k = 0; k < runs.size(); ++k)
        runs[(i + k) % runs.size()]();
    // A round in which the lrzsz pair failed (rx on a pty now and then gives up: see the
    // README) says nothing of the program: it is left out, and said so. A failure of the
    // program fails the run.
    for (SetUp& s : setUps) {
      for (std::size_t i = s.pairTimes.size(); i-- > 0;) {
        if (s.pairTimes[i] >= 0) continue;
        std::fprintf(stderr, "%s: round %zu left out, the pair %s failed\n", s.program, i + 1,
                     s.pair);
        s.pairTimes.erase(s.pairTimes.begin() + static_cast<std::ptrdiff_t>(i));
        s.times.erase(s.times.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (s.pairTimes.empty() ||
          std::any_of(s.times.begin(), s.times.end(), [](double t) { return t < 0; }))
        failed = true;
    }
    if (failed) break;
    const char* check = crc ? "crc" : "sum";
    auto row = [&](const char* what, const std::vector<double>& times,
                   const std::vector<double>* reference) {
      const double seconds = Median(times);
      std::printf("%-5s %-24s %9.2f %9.0f", check, what, seconds,
                  static_cast<double>(size) / seconds / 1000);
      if (reference) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < times.size(); ++i)
          ratios.push_back((*reference)[i] / times[i]);
        std::printf(" %8.2f %8.2f", Median(*reference) / seconds, Median(ratios));
        // Every round's ratio, for pooling runs: one run's median moves with the host.
        std::fprintf(stderr, "%s %s, each round:", check, what);
        for (double r : ratios)
          std::fprintf(stderr, " %.2f", r);
        std::fprintf(stderr, "\n");
      }
      std::printf("\n");
    };
    for (const SetUp& s : setUps) {
      row(s.pair, s.pairTimes, nullptr);
      row(s.program, s.times, &s.pairTimes);
    }
  }
  return failed ? 1 : 0;
}
