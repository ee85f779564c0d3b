// Terminal mode at rest and under the fingers: the processor time it takes sitting idle, and
// how long a typed key takes to reach the line.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/terminal_idle_keys
//
// The real binary in an 80 x 25 pseudo-terminal (the end-to-end harness), a pseudo-terminal
// on COM1 (QUORVEL_COM1=pty:PATH) as the line; minicom (Debian's package) in the same set-up
// beside it, its line a pseudo-terminal it opens as its device.
// (a) Idle: the processor time of all threads over --idle seconds (default 10) in terminal
//     mode with nothing arriving and nothing typed, as a share of one core; the target is
//     below 0.5 %. Also the wake-ups (context switches) per second.
// (b) Keystroke to line: a key written to the program's terminal, the clock stopped when the
//     byte can be read on our end of the line; --keys keys (default 2000), each typed when
//     the program has settled after the one before (as a person types: every key finds the
//     program waiting). Median and 99th percentile.
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "figures.h"
#include "harness.h"
#include "process_usage.h"
#include "remote_end.h"
#include "terminal_peers.h"

namespace {

using quorvel::bench::Give;

using namespace quorvel::e2e;
namespace bench = quorvel::bench;
using Clock = std::chrono::steady_clock;

// A program in its terminal mode with our end of its line.
struct Subject {
  const char* name;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<PtyCable> cable;  // minicom's line
  std::unique_ptr<AppUnderTest> app;
  RemoteEnd ownLine;  // ours: the far end of the program's pty link
  RemoteEnd& Line() { return cable ? cable->End() : ownLine; }
};

Subject StartOurs() {
  Subject s;
  s.name = "quorvel";
  s.dir = std::make_unique<TempDir>();
  const auto linkPath = s.dir->Path() / "com1";
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "pty:" + linkPath.string()}, {"QUORVEL_COM2", "none"}};
  s.app = std::make_unique<AppUnderTest>(std::move(options));
  if (!s.app->WaitUntil([](const Screen& sc) { return sc.Shows("Viewflag"); }))
    Give("no main menu:\n" + s.app->Dump());
  s.ownLine = RemoteEnd::OpenPty(linkPath);
  s.app->Type("T");
  if (!s.app->WaitUntil([](const Screen& sc) { return sc.Shows("To Exit Terminal Mode"); }))
    Give("no terminal mode:\n" + s.app->Dump());
  return s;
}

Subject StartMinicom() {
  Subject s;
  s.name = "minicom";
  s.cable = std::make_unique<PtyCable>();
  s.app = std::make_unique<AppUnderTest>(bench::MinicomOn(s.cable->DevicePath()));
  if (!s.app->WaitUntil(bench::MinicomReady, std::chrono::seconds(20)))
    Give("minicom did not start:\n" + s.app->Dump());
  return s;
}

struct IdleResult {
  double share = 0;  // % of one core
  double wakeups = 0;
};

IdleResult MeasureIdle(Subject& s, int seconds) {
  s.app->WaitIdle();
  const bench::Rate rate =
      bench::RateOver(s.app->Pid(), [&] { s.app->Pump(std::chrono::seconds(seconds)); });
  if (!s.app->Running()) Give(std::string(s.name) + " ended while idle:\n" + s.app->Dump());
  return {rate.cpuPercent, rate.wakeupsPerSecond};
}

struct Latency {
  double median = 0;
  double p99 = 0;
  double max = 0;
};

Latency MeasureKeys(Subject& s, int keys) {
  std::vector<double> micros;
  const int fd = s.Line().Fd();
  for (int i = 0; i < keys; ++i) {
    s.app->WaitIdle();  // the echo drawn, the program waiting again
    const char key = static_cast<char>('a' + i % 26);
    const Clock::time_point start = Clock::now();
    s.app->SendBytes(std::string(1, key));
    char got = 0;
    for (;;) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0) Give(std::string("no key on ") + s.name + "'s line");
      if (read(fd, &got, 1) == 1) break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (got != key) Give(std::string(s.name) + " sent another byte than the key typed");
  }
  std::sort(micros.begin(), micros.end());
  Latency l;
  l.median = micros[micros.size() / 2];
  l.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  l.max = micros.back();
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 10;
  int keys = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle") == 0) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--keys") == 0) keys = std::max(10, std::atoi(argv[i + 1]));
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("terminal mode idle and keystroke to line\n");
  std::printf("  machine: %ld processors, load average %.2f %.2f %.2f\n",
              sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
  try {
    std::vector<Subject> subjects;
    subjects.push_back(StartOurs());
    if (access(bench::kMinicom, X_OK) == 0)
      subjects.push_back(StartMinicom());
    else
      std::printf("  minicom: not installed (tools/deps bench installs it)\n");
    bool met = true;
    for (Subject& s : subjects) {
      IdleResult idle = MeasureIdle(s, idleSeconds);
      Latency key = MeasureKeys(s, keys);
      const bool ours = std::strcmp(s.name, "quorvel") == 0;
      if (ours) met = idle.share < 0.5;
      std::printf(
          "  %-8s idle %ds: CPU %.3f %% of one core%s, %.1f wake-ups/s\n", s.name, idleSeconds,
          idle.share,
          ours ? (idle.share < 0.5 ? " (target < 0.5 %: met)" : " (target < 0.5 %: MISSED)") : "",
          idle.wakeups);
      std::printf("  %-8s key to line, %d keys: median %.0f us, p99 %.0f us, max %.0f us\n", s.name,
                  keys, key.median, key.p99, key.max);
    }
    return met ? 0 : 2;
  } catch (const HarnessError& e) {
    Give(e.what());
  }
}
