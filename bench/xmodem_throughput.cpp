// XMODEM throughput against lrzsz: 8 MiB over a socat pty pair, this program sending to rx
// and receiving from sx, and sx sending to rx in the same run, for both block checks. XMODEM
// waits for every ACK, so on a pty this measures how fast each end reacts to a byte. Prints
// the median of a few runs and the ratio of throughputs (above 1: this program is faster),
// and the median of the ratios within each round. Each round starts at another set-up, so
// that none always runs first or after the same one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "peer/xmodem_peer_util.h"

namespace {

using namespace quorvel::xmodem_peer;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string data = BinaryData(size);
  const std::size_t padded = (size + 127) / 128 * 128;
  std::printf(
      "XMODEM, %zu bytes over a socat pty pair, median of %d runs (wall time, peer\n"
      "start to end)\n\n",
      size, runs);
  std::printf("%-5s %-22s %9s %11s %8s %8s\n", "check", "sender -> receiver", "seconds", "KB/s",
              "ratio", "rounds");
  bool failed = false;
  for (bool crc : {true, false}) {
    std::vector<double> pair, send, receive, receiveTwo;
    const std::function<void()> setUps[] = {
        [&] {
          pair.push_back(Timed("sx -> rx", data, padded, [&] { return RunLrzszPair(crc, data); }));
        },
        [&] {
          send.push_back(Timed("program -> rx", data, padded + (size % 128 ? 0 : 128),
                               [&] { return RunTransfer(Cable::kSocatPair, true, crc, data); }));
        },
        [&] {
          receive.push_back(Timed("sx -> program", data, padded, [&] {
            return RunTransfer(Cable::kSocatPair, false, crc, data);
          }));
        },
        [&] {
          receiveTwo.push_back(Timed("sx -> program, two ptys", data, padded, [&] {
            return RunTransfer(Cable::kTwoPtys, false, crc, data);
          }));
        },
    };
    const std::size_t kinds = std::size(setUps);
    for (std::size_t i = 0; i < static_cast<std::size_t>(runs); ++i)
      for (std::size_t k = 0; k < kinds; ++k)
        setUps[(i + k) % kinds]();
    for (auto* v : {&pair, &send, &receive, &receiveTwo})
      if (std::any_of(v->begin(), v->end(), [](double s) { return s < 0; })) failed = true;
    if (failed) break;
    const double base = Median(pair);
    const char* check = crc ? "crc" : "sum";
    auto row = [&](const char* what, const std::vector<double>& times) {
      std::vector<double> ratios;
      for (std::size_t i = 0; i < times.size(); ++i)
        ratios.push_back(pair[i] / times[i]);
      const double seconds = Median(times);
      std::printf("%-5s %-22s %9.2f %11.0f %8.2f %8.2f\n", check, what, seconds,
                  static_cast<double>(size) / seconds / 1000, base / seconds, Median(ratios));
    };
    row("sx -> rx (lrzsz)", pair);
    row("quorvel -> rx", send);
    row("sx -> quorvel", receive);
    row("sx on a pty -> quorvel", receiveTwo);
  }
  return failed ? 1 : 0;
}
