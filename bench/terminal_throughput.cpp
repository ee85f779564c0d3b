// Display throughput of terminal mode: 4 MiB of mixed text arrive on the line, and the clock
// runs until the stream's last line is on the screen.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/terminal_throughput
//
// (a) The real binary with its ncurses front end in an 80 x 25 pseudo-terminal, read back by
//     a terminal emulator (libvterm, the end-to-end harness); the text comes through a
//     pseudo-terminal on COM1 (QUORVEL_COM1=pty:PATH). The clock stops when the emulator's
//     screen shows the last line.
// (b) The same stream shown by minicom (Debian's package) in the same set-up: the same
//     harness and emulator, the text through a pseudo-terminal minicom opens as its device.
//     Reported as (a) over (b); the target is at least 2.
// (c) Headless: the program in this process on its real machine (its own waits, real clock,
//     the same pty link), with a display that draws nothing; the clock stops at the first
//     draw of a screen that shows the last line. What the program itself costs, without a
//     terminal at all.
// Each figure is the median of --runs runs (default 3); the processor time of the program
// (or minicom) is given beside it. --mib sets the size of the stream.
//
// --stream ansi: a stream of the kind bulletin boards send (cursor positions and moves,
// colours, clearing, inserted and deleted lines between short texts), shown by the program
// in emulation with the shipped ansi.emu loaded (M, 3, ansi.emu), and by minicom, whose
// terminal is ANSI anyway. The target is then at least 3.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "figures.h"
#include "harness.h"
#include "link/pty_link.h"
#include "menu/main_menu.h"
#include "pc/clock.h"
#include "pc/pc.h"
#include "process_usage.h"
#include "remote_end.h"
#include "streams.h"
#include "terminal_peers.h"

namespace {

using quorvel::bench::Give;
using quorvel::bench::Median;

using namespace quorvel;
using namespace quorvel::e2e;
using Clock = std::chrono::steady_clock;

const std::string kMarker = "END OF THE STREAM";

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  return quorvel::bench::UsageOf(pid).statSeconds;
}

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keeps reading the terminal and looks at its screen every 2 ms (a look costs more than the
// reading it interrupts, on either program); the time at which the last line was first seen.
Clock::time_point WaitForLastLine(AppUnderTest& app, const char* who) {
  const Clock::time_point end = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < end) {
    app.Pump(std::chrono::milliseconds(2));
    if (app.Screen().Shows(kMarker)) return Clock::now();
    if (!app.Running()) break;
  }
  std::fprintf(stderr, "the last line never came to %s:\n%s", who, app.Dump().c_str());
  std::exit(1);
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // of the program shown (ours or minicom)
};

// (a) Our binary: menu, T, then the stream.
Run OursInPty(const std::string& text, bool ansi) {
  TempDir dir;
  const auto linkPath = dir.Path() / "com1";
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "pty:" + linkPath.string()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  if (!app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); }))
    Give("no main menu:\n" + app.Dump());
  RemoteEnd line = RemoteEnd::OpenPty(linkPath);
  if (ansi) quorvel::bench::LoadAnsi(app);
  app.Type("T");
  // In emulation terminal mode has no status line: the screen is cleared for the remote.
  if (!app.WaitUntil([ansi](const Screen& s) {
        return ansi ? !s.Shows("Viewflag") : s.Shows("To Exit Terminal Mode");
      }))
    Give("no terminal mode:\n" + app.Dump());
  const double cpuBefore = CpuSeconds(app.Pid());
  const Clock::time_point start = Clock::now();
  Run run;
  {
    quorvel::bench::StreamWriter writer(line.Fd(), text);
    run.seconds = std::chrono::duration<double>(WaitForLastLine(app, "quorvel") - start).count();
  }
  run.cpu = CpuSeconds(app.Pid()) - cpuBefore;
  app.SendBytes("\x01");
  app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); });
  app.Type("N");
  app.WaitExit();
  return run;
}

// (b) minicom on a pseudo-terminal of ours, as its device.
Run MinicomInPty(const std::string& text) {
  PtyCable cable;
  AppUnderTest app(quorvel::bench::MinicomOn(cable.DevicePath()));
  if (!app.WaitUntil(quorvel::bench::MinicomReady, std::chrono::seconds(20)))
    Give("minicom did not start:\n" + app.Dump());
  const double cpuBefore = CpuSeconds(app.Pid());
  const Clock::time_point start = Clock::now();
  Run run;
  {
    quorvel::bench::StreamWriter writer(cable.End().Fd(), text);
    run.seconds = std::chrono::duration<double>(WaitForLastLine(app, "minicom") - start).count();
  }
  run.cpu = CpuSeconds(app.Pid()) - cpuBefore;
  return run;  // the harness ends it
}

// (c) The program in this process with a display that only looks for the last line.
class WatchingDisplay final : public pc::Display {
 public:
  explicit WatchingDisplay(pc::Keyboard*& keyboard) : keyboard_(keyboard) {}
  bool Draw(const pc::Memory& memory, const pc::CursorState&, std::uint8_t) override {
    ++draws_;
    if (shown_) return true;
    const std::uint8_t* screen = memory.Screen();
    for (int row = 0; row < pc::kScreenRows && !shown_; ++row) {
      std::string text;
      for (int column = 0; column < pc::kScreenColumns; ++column)
        text += static_cast<char>(screen[(row * pc::kScreenColumns + column) * 2]);
      if (text.find(kMarker) != std::string::npos) {
        shown_ = true;
        shownAt_ = Clock::now();
        keyboard_->PushText("\x01N");  // leave terminal mode, then the program
      }
    }
    return true;
  }
  void Bell() override {}
  bool Shown() const { return shown_; }
  Clock::time_point ShownAt() const { return shownAt_; }
  long Draws() const { return draws_; }

 private:
  pc::Keyboard*& keyboard_;
  bool shown_ = false;
  Clock::time_point shownAt_{};
  long draws_ = 0;
};

Run Headless(const std::string& text, bool ansi, long* draws) {
  TempDir dir;
  const std::string linkPath = (dir.Path() / "com1").string();
  std::string error;
  std::unique_ptr<link::PtyLink> link = link::PtyLink::Create(linkPath, error);
  if (!link) Give("no pty link: " + error);
  pc::RealClock clock;
  pc::Keyboard* keyboard = nullptr;
  WatchingDisplay display(keyboard);
  pc::MachineOptions options;
  options.clock = &clock;
  options.display = &display;
  options.links[0] = std::move(link);
  options.links[1] = std::make_unique<pc::NullLink>();
  options.printer = (dir.Path() / "printer.out").string();
  pc::Pc pc(std::move(options), {"COMSPEC=/bin/sh", "PATH=/usr/bin:/bin"});
  keyboard = &pc.machine.keyboard;
  Program program(pc, {});
  program.startup.DataDirectory = QUORVEL_SOURCE_DIR;  // where emulations/ansi.emu is
  pc.machine.keyboard.PushText(ansi ? "M3ansi.emu\rT" : "T");
  RemoteEnd line = RemoteEnd::OpenPty(linkPath);
  const double cpuBefore = OwnCpuSeconds();
  const Clock::time_point start = Clock::now();
  {
    quorvel::bench::StreamWriter writer(line.Fd(), text);
    try {
      RunProgram(program);
    } catch (const pc::ProcessExit&) {
    }
  }
  pc.machine.StopIo();
  if (!display.Shown()) Give("the headless program never showed the last line");
  Run run;
  run.seconds = std::chrono::duration<double>(display.ShownAt() - start).count();
  run.cpu = OwnCpuSeconds() - cpuBefore;  // the writer's share included
  *draws = display.Draws();
  return run;
}

void Report(const char* what, const std::vector<Run>& runs, double mib) {
  std::vector<double> seconds, cpu;
  for (const Run& r : runs) {
    seconds.push_back(r.seconds);
    cpu.push_back(r.cpu);
  }
  const double s = Median(seconds);
  std::printf("  %-34s %8.2f MiB/s  (%.3f s; CPU %.3f s)\n", what, mib / s, s, Median(cpu));
}

double Throughput(const std::vector<Run>& runs, double mib) {
  std::vector<double> seconds;
  for (const Run& r : runs)
    seconds.push_back(r.seconds);
  return mib / Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  double mib = 4;
  std::string only;   // ours, minicom or headless: that one alone (for a profiler)
  bool ansi = false;  // --stream ansi
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--mib") == 0) mib = std::max(0.0625, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--stream") == 0) ansi = std::strcmp(argv[i + 1], "ansi") == 0;
  }
  auto wanted = [&only](const char* which) { return only.empty() || only == which; };
  const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);
  const std::string text =
      ansi ? quorvel::bench::AnsiText(bytes, kMarker) : quorvel::bench::MixedText(bytes, kMarker);
  const double target = ansi ? 4 : 2;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("terminal mode display throughput, %.2f MiB of %s, median of %d runs\n", mib,
              ansi ? "ANSI board traffic with ansi.emu loaded" : "mixed text", runs);
  std::printf("  machine: %ld processors, load average %.2f %.2f %.2f\n",
              sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2]);
  try {
    std::vector<Run> ours, minicom, headless;
    long draws = 0;
    const bool haveMinicom = access(quorvel::bench::kMinicom, X_OK) == 0;
    for (int i = 0; i < runs; ++i) {
      if (wanted("ours")) ours.push_back(OursInPty(text, ansi));
      if (wanted("minicom") && haveMinicom) minicom.push_back(MinicomInPty(text));
      if (wanted("headless")) headless.push_back(Headless(text, ansi, &draws));
    }
    if (!ours.empty()) Report("quorvel, ncurses in a pty", ours, mib);
    if (!minicom.empty()) Report("minicom, same set-up", minicom, mib);
    if (!ours.empty() && !minicom.empty()) {
      const double ratio = Throughput(ours, mib) / Throughput(minicom, mib);
      std::printf("  quorvel over minicom: %.2f   target >= %.0f   %s\n", ratio, target,
                  ratio >= target ? "met" : "MISSED");
    }
    if (!haveMinicom) std::printf("  minicom: not installed (tools/deps bench installs it)\n");
    if (!headless.empty()) {
      Report("quorvel headless, in process", headless, mib);
      std::printf("  (headless: %ld draws of the screen in the last run)\n", draws);
    }
  } catch (const HarnessError& e) {
    Give(e.what());
  }
  return 0;
}
