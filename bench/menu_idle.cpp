// How quickly the main menu comes up, and what it costs to leave it sitting there.
//
// From the top of the tree, as one command:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON &&
//   cmake --build build/bench && build/bench/bench/menu_idle
//
// (a) From starting the program in an 80 x 25 pseudo-terminal to the fully drawn menu (the
//     screen settled, every thread waiting), over --runs starts (default 20); beside it the
//     same measure for /bin/echo, the floor that process start and the terminal cost.
// (b) The processor time of all its threads over --idle seconds (default 10) at the menu, as
//     a share of one core; the target is below 0.5 %. Also its wake-ups per second.
#include <dirent.h>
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

#include "harness.h"
#include "process_usage.h"

namespace {

using namespace quorvel::e2e;
namespace bench = quorvel::bench;
using Clock = std::chrono::steady_clock;

struct Times {
  double median = 0;
  double min = 0;
  double max = 0;
};

Times Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Times t;
  std::size_t n = values.size();
  t.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  t.min = values.front();
  t.max = values.back();
  return t;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

using bench::Usage;
using bench::UsageOf;

AppOptions MenuOptions() {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  return options;
}

bool MenuShown(const Screen& screen) {
  return screen.Text(26, 1, 15) == "QUORVEL Version" && screen.Text(64, 9, 10) == "Viewflag  ";
}

// Milliseconds from the start of the program to the predicate on a settled screen.
double TimeToScreen(AppOptions options, bool (*shown)(const Screen&)) {
  Clock::time_point start = Clock::now();
  AppUnderTest app(std::move(options));
  if (!app.WaitUntil(shown)) {
    std::fprintf(stderr, "the screen never came:\n%s", app.Dump().c_str());
    std::exit(1);
  }
  double ms = Ms(Clock::now() - start);
  if (app.Running()) {
    app.SendBytes("N");
    app.WaitExit();
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int idleSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle") == 0) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
  }

  try {
    // (a) Start-up.
    std::vector<double> menu;
    std::vector<double> floor;
    for (int i = 0; i < runs; ++i) {
      menu.push_back(TimeToScreen(MenuOptions(), MenuShown));
      AppOptions echo;
      echo.program = "/bin/echo";
      echo.arguments = {"ready"};
      floor.push_back(TimeToScreen(echo, [](const Screen& s) { return s.Shows("ready"); }));
    }
    Times m = Summarise(menu);
    Times f = Summarise(floor);
    std::printf("start to a drawn main menu, %d runs\n", runs);
    std::printf("  quorvel    median %7.2f ms   min %7.2f ms   max %7.2f ms\n", m.median, m.min,
                m.max);
    std::printf("  /bin/echo  median %7.2f ms   min %7.2f ms   max %7.2f ms\n", f.median, f.min,
                f.max);
    std::printf("  ratio of the medians %.1f\n", m.median / f.median);

    // (b) Sitting at the menu.
    AppUnderTest app(MenuOptions());
    if (!app.WaitUntil(MenuShown)) {
      std::fprintf(stderr, "no main menu:\n%s", app.Dump().c_str());
      return 1;
    }
    const std::size_t outputBefore = app.Output().size();
    Usage before = UsageOf(app.Pid());
    Clock::time_point start = Clock::now();
    app.Pump(std::chrono::seconds(idleSeconds));
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    Usage after = UsageOf(app.Pid());
    if (!app.Running()) {
      std::fprintf(stderr, "the program ended while idle:\n%s", app.Dump().c_str());
      return 1;
    }
    double runShare = 100.0 * (after.runSeconds - before.runSeconds) / wall;
    double statShare = 100.0 * (after.statSeconds - before.statSeconds) / wall;
    double wakeups = static_cast<double>(after.switches - before.switches) / wall;
    std::printf("idle at the main menu for %.1f s (all threads)\n", wall);
    std::printf("  CPU %.3f %% of one core (utime+stime: %.2f %%)   target < 0.5 %%   %s\n",
                runShare, statShare, runShare < 0.5 ? "met" : "MISSED");
    std::printf("  %.1f context switches per second\n", wakeups);
    std::printf("  output while idle: %zu bytes\n", app.Output().size() - outputBefore);
    app.SendBytes("N");
    app.WaitExit();
    return runShare < 0.5 ? 0 : 2;
  } catch (const HarnessError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
