// ZMODEM against lrzsz over a line that holds every chunk N ms each way (0 and 10): 2 MiB,
// this program receiving from sz and sending to rz, each beside lrzsz against itself with its
// ends in the same seats, alternating within each round. Prints the median seconds, the ratio
// (above 1: this program is faster) and, for the program, its 10 ms time over its 0 ms time
// (streaming keeps it near 1; stop-and-wait would multiply it).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "peer/zmodem_peer_util.h"

namespace {

using quorvel::bench::Median;
using namespace quorvel::zmodem_peer;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string data = BinaryData(size, 17);
  std::printf("ZMODEM, %zu bytes, median of %d rounds; ratio: lrzsz's time over ours\n\n", size,
              rounds);
  std::printf("%-8s %-22s %9s %9s %7s\n", "delay", "set-up", "program", "lrzsz", "ratio");
  bool failed = false;
  double programAt[2][2] = {};
  for (int delay : {0, 10}) {
    for (bool programSends : {false, true}) {
      Transfer run;
      run.programSends = programSends;
      run.files = {{"big.bin", data}};
      run.peerWrapper = std::string(QUORVEL_DELAY_RELAY) + " " + std::to_string(delay) + " -- ";
      run.limitSeconds = 300;
      std::vector<double> mine, theirs;
      for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
          const bool programTurn = (turn == 0) == (round % 2 == 0);
          if (programTurn) {
            const Result r = RunZmodem(run);
            if (!r.reportedOk || r.received != run.files) {
              std::fprintf(stderr, "program failed:\n%s\n%s\n", r.screen.c_str(),
                           r.peerLog.c_str());
              failed = true;
              continue;
            }
            mine.push_back(r.seconds);
          } else {
            const double t = RunLrzszZmodemPair(run);
            if (t < 0) {
              std::fprintf(stderr, "lrzsz pair failed\n");
              failed = true;
              continue;
            }
            theirs.push_back(t);
          }
        }
      }
      const double m = Median(mine), t = Median(theirs);
      programAt[delay == 10][programSends] = m;
      std::printf("%-8s %-22s %8.3fs %8.3fs %7.2f\n", (std::to_string(delay) + " ms").c_str(),
                  programSends ? "program -> rz" : "sz -> program", m, t, m > 0 ? t / m : 0);
    }
  }
  for (bool programSends : {false, true})
    std::printf("program %s: 10 ms over 0 ms %.2f\n", programSends ? "sending" : "receiving",
                programAt[0][programSends] > 0
                    ? programAt[1][programSends] / programAt[0][programSends]
                    : 0);
  return failed ? 1 : 0;
}
