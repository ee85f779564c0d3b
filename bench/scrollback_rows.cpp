// What keeping the scrollback costs the screen: text lines written through the Crt into
// terminal mode's window on a test machine, with terminal mode's keeper of the rows that
// scroll off (a ring of 10,000 rows, full after the first round) and without, in turns.
//   build/bench/bench/scrollback_rows [MiB] [rounds]
// Prints each round's throughput of both and the median ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "terminal/scrollback.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  const double mib = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 16;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  testing::TestMachine t;
  Program& p = t.program();
  pc::Crt& crt = t.pc().crt;
  crt.Window(1, 2, 80, 25);  // terminal mode's window under its status line
  std::string text;
  const auto bytes = static_cast<std::size_t>(mib * (1 << 20));
  for (int n = 0; text.size() < bytes; ++n)
    text += "line " + std::to_string(n) + " the quick brown fox jumps over the lazy dog\r\n";
  std::vector<double> ratios;
  std::printf("%.0f MiB of text lines through the Crt, %d rounds (MiB/s)\n", mib, rounds);
  std::printf("  %6s %12s %12s %8s\n", "round", "not kept", "kept", "ratio");
  for (int round = 1; round <= rounds; ++round) {
    double rate[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool keep = (k + round) % 2 == 0;  // the order turns each round
      std::optional<ScrollbackSession> session;
      if (keep) session.emplace(p);
      const auto start = std::chrono::steady_clock::now();
      for (char c : text)
        crt.Write(c);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      rate[keep ? 1 : 0] = static_cast<double>(text.size()) / (1 << 20) / took.count();
    }
    ratios.push_back(rate[1] / rate[0]);
    std::printf("  %6d %12.1f %12.1f %8.3f\n", round, rate[0], rate[1], ratios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("kept / not kept, median of the rounds: %.3f (%zu rows in the ring)\n",
              ratios[ratios.size() / 2], p.terminal.Scrollback.Ring.Size());
  return 0;
}
