// How soon terminal mode shows what the line brings, and what it costs at rest: the program
// against minicom and picocom on one socat pty pair, in one run, taking turns.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench &&
//     taskset -c 10,11 build/bench/bench/terminal_responsiveness
//
// Every program runs in an 80 x 25 pseudo-terminal read back by libvterm (the end-to-end
// harness) and opens the near end of the pair as its serial device; the benchmark writes on
// the far end, whose output obeys XOFF as a peer's does.
// (a) Byte to screen: --bytes single bytes (default 100) 20 ms apart, from the write on the
//     far end to the byte in the emulator's screen. Median and 90th percentile.
// (b) Bursts of 50 KB, 500 KB and 4 MiB, mixed text and a board's ANSI traffic (the program
//     with ansi.emu loaded): from the first byte written to the line drained (the program
//     has read as many bytes as the burst has and none wait on its end, for half a
//     millisecond), and to the frame that shows the burst's last line; every trial's last
//     frame after the drain is listed (and its times on standard error). --trials trials of
//     each (default 5), the three programs in turn.
// (c) Start to a settled terminal-mode screen: the program with a one-line command file
//     "T" (on the device and on the embedded modem) and with -l DEVICE@115200 -t, minicom
//     and picocom to their ready
//     lines, timed to the last output before the screen settled; --starts starts of each
//     (default 10), in turn.
// (d) Idle in terminal mode for --idle seconds (default 10): processor time of all threads
//     and context switches per second, on the device and (the program) on the embedded
//     modem; then the resident and private memory.
// (e) The scrollback's memory: the program's resident memory at rest in terminal mode, and
//     again once --scrolled lines (default 10,100) have scrolled through its window, which
//     fills the ring of 10,000 rows (an older build without one shows what else grows).
// (a) and (d) are done --rounds times (default 2), the order turned each round. The targets
// are printed as ratios of this run's figures. --program PATH measures another binary of
// the program (an older build); what it cannot do is said and left out. --only latency,
// starts, bursts, idle or scrollback runs that part alone.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "figures.h"
#include "harness.h"
#include "process_usage.h"
#include "remote_end.h"
#include "streams.h"
#include "support/child_process.h"
#include "terminal_peers.h"

namespace {

namespace bench = quorvel::bench;
using bench::Give;
using bench::Median;
using bench::Percentile;
using namespace quorvel::e2e;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// One socat pty pair for the whole run. Each program opens the near end as its device; we
// write on the far end. We hold the near end open as well: its input queue says whether the
// program has read what came, and socat never sees a hang-up between two programs.
class Cable {
 public:
  Cable()
      : socat_([this] {
          quorvel::testing::ChildOptions options;
          // socat makes the far pty and waits for it to be opened, then the near one: a pty
          // whose slave was never opened reads as hung up.
          options.argv = {"socat", "pty,raw,echo=0,wait-slave,link=" + FarPath(),
                          "pty,raw,echo=0,wait-slave,link=" + NearPath()};
          return options;
        }()) {
    far_ = OpenWhenThere(FarPath());
    termios modes{};
    tcgetattr(far_, &modes);
    cfmakeraw(&modes);
    modes.c_iflag |= IXON;  // the program's XOFF holds our writes
    tcsetattr(far_, TCSANOW, &modes);
    near_ = OpenWhenThere(NearPath());
  }
  ~Cable() {
    close(far_);
    close(near_);
  }
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  std::string NearPath() const { return (dir_.Path() / "near").string(); }
  int Far() const { return far_; }

  // Before a program's turn: what the last one sent is dropped, and an XOFF it left behind
  // no longer holds the line.
  void Reset() {
    tcflush(far_, TCIFLUSH);
    tcflow(far_, TCOON);
  }
  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(far_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        Give("the far end of the pair cannot be written");
    }
  }
  // Bytes that came to the near end and were not read yet. (What is still on its way, in
  // socat or the kernel's flip buffers, shows nowhere: TIOCOUTQ of a pty is always 0.)
  int Unread() const {
    int unread = 0;
    return ioctl(near_, FIONREAD, &unread) == 0 ? unread : 0;
  }

 private:
  std::string FarPath() const { return (dir_.Path() / "far").string(); }
  static int OpenWhenThere(const std::string& path) {
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
      usleep(10'000);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Give("socat made no pty at " + path);
    return fd;
  }

  TempDir dir_;
  quorvel::testing::ChildProcess socat_;
  int far_ = -1;
  int near_ = -1;
};

enum class Who { kOurs, kMinicom, kPicocom };
constexpr std::array<Who, 3> kEveryone{Who::kOurs, Who::kMinicom, Who::kPicocom};
const char* Name(Who who) {
  return who == Who::kOurs ? "quorvel" : who == Who::kMinicom ? "minicom" : "picocom";
}

// What stands behind the program's COM1 and what it shows there.
// kOptions: the device named on the command line, -l DEVICE@115200 -t, instead of by the
// variable and a command file "T".
enum class Line { kDevice, kModem, kOptions };
enum class Stream { kPlain, kAnsi };

bool InTerminalMode(const Screen& s) {
  return s.Shows("To Exit Terminal Mode");
}

class Bench {
 public:
  explicit Bench(std::string program) : program_(std::move(program)) {}

  // The program in terminal mode (by the command file "T", or through the emulation menu
  // with ansi.emu loaded first), or a peer at its ready line. Throws HarnessError when it
  // does not get there.
  std::unique_ptr<AppUnderTest> Start(Who who, Line line = Line::kDevice,
                                      Stream stream = Stream::kPlain) {
    cable_.Reset();
    AppOptions options = who == Who::kMinicom   ? bench::MinicomOn(cable_.NearPath())
                         : who == Who::kPicocom ? bench::PicocomOn(cable_.NearPath())
                                                : AppOptions{};
    bool (*ready)(const Screen&) = who == Who::kMinicom   ? bench::MinicomReady
                                   : who == Who::kPicocom ? bench::PicocomReady
                                                          : InTerminalMode;
    if (who == Who::kOurs) {
      options.program = program_;
      options.environment = {{"QUORVEL_COM1", line == Line::kModem ? "modem" : cable_.NearPath()},
                             {"QUORVEL_COM2", "none"}};
      if (line == Line::kOptions) {
        options.environment[0].second = std::nullopt;
        options.arguments = {"-l", cable_.NearPath() + "@115200", "-t"};
      } else if (stream == Stream::kPlain) {
        options.files = {{"T.CMD", "T\r\n"}};
        options.arguments = {"T.CMD"};
      }
    }
    auto app = std::make_unique<AppUnderTest>(std::move(options));
    if (who == Who::kOurs && stream == Stream::kAnsi) {
      if (!app->WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); }))
        throw HarnessError("no main menu:\n" + app->Dump());
      bench::LoadAnsi(*app);
      app->Type("T");
      // In emulation terminal mode has no status line: the screen is cleared for the remote.
      ready = [](const Screen& s) { return !s.Shows("Viewflag"); };
    }
    if (!app->WaitUntil(ready, std::chrono::seconds(20)))
      throw HarnessError(std::string(Name(who)) + " did not get to its terminal:\n" + app->Dump());
    return app;
  }

  // Ended as a signal ends it (each of the three lets its device and locks go then).
  static void Stop(std::unique_ptr<AppUnderTest> app) {
    app->Signal(SIGTERM);
    app->WaitExit();
  }

  // (c) From starting the program to the last output of its settled screen in terminal
  // mode (the harness's quiet spell that proves it settled, 30 ms, is not counted).
  double StartMs(Who who, Line line) {
    const Clock::time_point start = Clock::now();
    std::unique_ptr<AppUnderTest> app = Start(who, line);
    const double ms = Ms(app->LastOutputAt() - start);
    Stop(std::move(app));
    return ms;
  }

  // (a) Each byte goes 20 ms after the one before, onto a line of its own that a tag began,
  // and is timed until the tag's row shows it.
  void ByteToScreen(Who who, int bytes, std::vector<double>& ms) {
    std::unique_ptr<AppUnderTest> app = Start(who);
    int row = 0;
    std::string shown;
    Clock::time_point last = Clock::now();
    for (int i = 0; i < bytes; ++i) {
      if (i % 40 == 0) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "#%02d ", i / 40);
        shown = tag;
        cable_.Write("\r\n" + shown);
        if (!app->WaitUntil([&](const Screen& s) { return s.Shows(shown); }))
          throw HarnessError(std::string(Name(who)) + " never showed a tag:\n" + app->Dump());
        row = app->Screen().Cursor().row;
        last = Clock::now();
      }
      // To the microsecond: a byte a little early would come less than 20 ms after the last.
      for (Clock::time_point due = last + milliseconds(20), now = Clock::now(); now < due;
           now = Clock::now())
        app->ReadOutput(std::chrono::duration_cast<std::chrono::microseconds>(due - now));
      const char byte = static_cast<char>('a' + i % 26);
      shown += byte;
      const Clock::time_point sent = Clock::now();
      cable_.Write(std::string(1, byte));
      last = sent;
      for (;;) {
        const bool came = app->ReadOutput(std::chrono::microseconds(200));
        const Clock::time_point at = Clock::now();
        if (came && app->Screen().Text(row).rfind(shown, 0) == 0) {
          ms.push_back(Ms(at - sent));
          std::fprintf(stderr, "%s byte %d: %.3f ms\n", Name(who), i, ms.back());
          break;
        }
        if (at - sent > std::chrono::seconds(2))
          throw HarnessError(std::string(Name(who)) + " did not show a byte:\n" + app->Dump());
      }
    }
    Stop(std::move(app));
  }

  // (b) One burst: milliseconds from its first byte written to the line drained and to the
  // frame that shows its last line.
  struct Burst {
    double drainedMs = 0;
    double frameMs = 0;
  };

  Burst OneBurst(Who who, Stream stream, std::size_t size, int trial) {
    std::unique_ptr<AppUnderTest> app = Start(who, Line::kDevice, stream);
    const std::string marker = "END OF THE STREAM " + std::to_string(trial);
    const std::string text =
        stream == Stream::kAnsi ? bench::AnsiText(size, marker) : bench::MixedText(size, marker);
    Burst burst;
    // Drained: the program has read as many bytes as the burst has (its other reads are a
    // few bytes) and none wait on its end of the line.
    const pid_t pid = app->Pid();
    const unsigned long long readBefore = bench::BytesRead(pid);
    const Clock::time_point start = Clock::now();
    bench::StreamWriter writer(cable_.Far(), text, [&] {
      return bench::BytesRead(pid) - readBefore >= text.size() && cable_.Unread() == 0;
    });
    for (;;) {
      const bool came = app->ReadOutput(std::chrono::microseconds(1000));
      const Clock::time_point at = Clock::now();
      if (came && app->Screen().Shows(marker)) {
        burst.frameMs = Ms(at - start);
        break;
      }
      if (at - start > std::chrono::minutes(5) || !app->Running())
        throw HarnessError("the last line never came to " + std::string(Name(who)) + ":\n" +
                           app->Dump());
    }
    writer.Join();
    burst.drainedMs = Ms(writer.DrainedAt() - start);
    std::fprintf(stderr, "%s %s %zu #%d: written %.1f ms, drained %.1f, last frame %.1f\n",
                 Name(who), stream == Stream::kAnsi ? "ansi" : "text", size, trial,
                 Ms(writer.DoneAt() - start), burst.drainedMs, burst.frameMs);
    Stop(std::move(app));
    return burst;
  }

  // (d) At rest in terminal mode, then its memory.
  struct Idle {
    bench::Rate rate;
    bench::Memory memory;
  };

  // (e) Resident memory before and after the lines have scrolled through terminal mode.
  struct Scrolled {
    bench::Memory before, after;
  };

  Scrolled ScrollThrough(int lines) {
    std::unique_ptr<AppUnderTest> app = Start(Who::kOurs);
    app->WaitIdle();
    Scrolled scrolled;
    scrolled.before = bench::MemoryOf(app->Pid());
    std::string text;
    for (int n = 1; n <= lines; ++n) {
      char row[96];
      std::snprintf(row, sizeof row, "%6d %.72s\r\n", n,
                    "the quick brown fox jumps over the lazy dog 0123456789 THE QUICK BROWN FOX");
      text += row;
    }
    const std::string marker = "END OF THE SCROLLED LINES";
    text += marker + "\r\n";
    bench::StreamWriter writer(cable_.Far(), text);
    for (const Clock::time_point start = Clock::now();;) {
      if (app->ReadOutput(std::chrono::microseconds(1000)) && app->Screen().Shows(marker)) break;
      if (Clock::now() - start > std::chrono::minutes(5) || !app->Running())
        throw HarnessError("the scrolled lines never ended:\n" + app->Dump());
    }
    writer.Join();
    app->WaitIdle();
    scrolled.after = bench::MemoryOf(app->Pid());
    Stop(std::move(app));
    return scrolled;
  }

  Idle AtRest(Who who, Line line, int seconds) {
    std::unique_ptr<AppUnderTest> app = Start(who, line);
    app->WaitIdle();
    Idle idle;
    idle.rate = bench::RateOver(app->Pid(), [&] { app->Pump(std::chrono::seconds(seconds)); });
    if (!app->Running())
      throw HarnessError(std::string(Name(who)) + " ended while idle:\n" + app->Dump());
    idle.memory = bench::MemoryOf(app->Pid());
    Stop(std::move(app));
    return idle;
  }

 private:
  std::string program_;  // empty: the binary this build made
  Cable cable_;
};

// A measurement of the program that an older binary may not manage: said and left out.
template <typename F>
bool Measured(const char* what, F measure) {
  try {
    measure();
    return true;
  } catch (const HarnessError& e) {
    const std::string why = e.what();
    std::printf("  %s: not measured (%s)\n", what, why.substr(0, why.find('\n')).c_str());
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    return false;
  }
}

std::string Cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::string list;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) {
      if (!list.empty()) list += ',';
      list += std::to_string(cpu);
    }
  return list;
}

std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, out)) line = buffer;
    pclose(out);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// A ratio against a target: met when it is on the right side of it.
void Target(const std::string& what, double ours, double theirs, bool atMost, double target,
            std::vector<std::string>& missed) {
  if (theirs <= 0 || ours < 0) {
    std::printf("  %-58s   n/a\n", what.c_str());
    return;
  }
  const double ratio = ours / theirs;
  const bool met = atMost ? ratio <= target : ratio >= target;
  std::printf("  %-58s %7.2f   %s %g   %s\n", what.c_str(), ratio, atMost ? "<=" : ">=", target,
              met ? "met" : "MISSED");
  if (!met) missed.push_back(what);
}

struct Sizes {
  const char* label;
  std::size_t bytes;
};
constexpr Sizes kSizes[] = {{"50 KB", 50'000}, {"500 KB", 500'000}, {"4 MiB", 4 << 20}};

}  // namespace

int main(int argc, char** argv) {
  std::string program, only;
  int bytes = 100, trials = 5, starts = 10, idleSeconds = 10, rounds = 2, scrolledLines = 10'100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--program") program = std::filesystem::absolute(argv[i + 1]).string();
    if (option == "--bytes") bytes = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--trials") trials = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--starts") starts = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--idle") idleSeconds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--only") only = argv[i + 1];
    if (option == "--scrolled") scrolledLines = std::max(1, std::atoi(argv[i + 1]));
  }
  auto wanted = [&only](const char* part) { return only.empty() || only == part; };
  for (const char* peer : {bench::kMinicom, bench::kPicocom})
    if (access(peer, X_OK) != 0)
      Give(std::string(peer) + " is not installed (tools/deps bench installs it)");
  const std::string binary = program.empty() ? QUORVEL_BINARY : program;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("terminal mode responsiveness on a socat pty pair: quorvel, minicom, picocom\n");
  std::printf("  quorvel: %s (%s)\n", binary.c_str(),
              FirstLineOf("'" + binary + "' --version 2>&1").c_str());
  std::printf("  %s; %s\n", FirstLineOf("minicom --version 2>&1").c_str(),
              FirstLineOf("picocom --help 2>&1").c_str());
  std::printf("  machine: %ld processors, this run on CPUs %s, load average %.2f %.2f %.2f\n",
              sysconf(_SC_NPROCESSORS_ONLN), Cpus().c_str(), load[0], load[1], load[2]);
  std::fflush(stdout);

  Bench run(program);
  std::vector<std::string> missed;
  try {
    // (a) Byte to screen.
    std::vector<double> latency[3];
    bool latencyOurs = true;
    for (int round = 0; round < rounds && wanted("latency"); ++round)
      for (std::size_t k = 0; k < kEveryone.size(); ++k) {
        const Who who = kEveryone[(k + static_cast<std::size_t>(round)) % kEveryone.size()];
        if (who == Who::kOurs)
          latencyOurs = latencyOurs && Measured("quorvel byte to screen",
                                                [&] { run.ByteToScreen(who, bytes, latency[0]); });
        else
          run.ByteToScreen(who, bytes, latency[static_cast<int>(who)]);
      }
    if (wanted("latency")) {
      std::printf("\nbyte to screen: %d bytes 20 ms apart, %d rounds (ms)\n", bytes, rounds);
      std::printf("  %-22s %8s %8s %8s\n", "", "median", "p90", "max");
    }
    for (Who who : kEveryone) {
      const std::vector<double>& v = latency[static_cast<int>(who)];
      if (v.empty()) continue;
      std::printf("  %-22s %8.3f %8.3f %8.3f\n", Name(who), Median(v), Percentile(v, 0.9),
                  *std::max_element(v.begin(), v.end()));
    }
    std::fflush(stdout);

    // (c) Start-up.
    // ours on the device, minicom, picocom, ours on the modem, ours with -l DEVICE@115200 -t
    std::vector<double> startMs[5];
    bool modemStarts = true;
    bool optionStarts = true;
    for (int i = 0; i < starts && wanted("starts"); ++i) {
      for (Who who : kEveryone)
        startMs[static_cast<int>(who)].push_back(run.StartMs(who, Line::kDevice));
      if (modemStarts)
        modemStarts = Measured("quorvel start on the modem", [&] {
          startMs[3].push_back(run.StartMs(Who::kOurs, Line::kModem));
        });
      if (optionStarts)
        optionStarts = Measured("quorvel start with -l and -t", [&] {
          startMs[4].push_back(run.StartMs(Who::kOurs, Line::kOptions));
        });
    }
    if (wanted("starts")) {
      std::printf("\nstart to a settled terminal-mode screen, %d starts (ms)\n", starts);
      std::printf("  %-22s %8s %8s %8s\n", "", "median", "min", "max");
    }
    const char* startNames[5] = {"quorvel, device", "minicom", "picocom", "quorvel, modem",
                                 "quorvel, -l -t"};
    for (int k = 0; k < 5; ++k) {
      if (startMs[k].empty()) continue;
      std::printf("  %-22s %8.2f %8.2f %8.2f\n", startNames[k], Median(startMs[k]),
                  *std::min_element(startMs[k].begin(), startMs[k].end()),
                  *std::max_element(startMs[k].begin(), startMs[k].end()));
    }
    std::fflush(stdout);

    // (b) Bursts.
    if (wanted("bursts"))
      std::printf(
          "\nbursts: from the first byte written to the line drained and to the frame "
          "showing the last line;\n  late = that frame after the drain, every trial "
          "(ms); throughputs of the medians\n");
    double display[2][3][3] = {};  // stream, size, who: MiB/s to the last frame
    double worstLate = -1e9;
    int lateTrials = 0, lateOver = 0;
    for (Stream stream : {Stream::kPlain, Stream::kAnsi})
      for (std::size_t s = 0; s < std::size(kSizes) && wanted("bursts"); ++s) {
        std::vector<Bench::Burst> bursts[3];
        int trial = 0;
        for (int t = 0; t < trials; ++t)
          for (std::size_t k = 0; k < kEveryone.size(); ++k) {
            const Who who = kEveryone[(k + static_cast<std::size_t>(t)) % kEveryone.size()];
            bursts[static_cast<int>(who)].push_back(
                run.OneBurst(who, stream, kSizes[s].bytes, ++trial));
          }
        std::printf("  %s %s\n", stream == Stream::kAnsi ? "ANSI board traffic" : "mixed text",
                    kSizes[s].label);
        const double mib = static_cast<double>(kSizes[s].bytes) / (1 << 20);
        for (Who who : kEveryone) {
          std::vector<double> drained, frame;
          std::string late;
          for (const Bench::Burst& b : bursts[static_cast<int>(who)]) {
            drained.push_back(b.drainedMs);
            frame.push_back(b.frameMs);
            char item[24];
            std::snprintf(item, sizeof item, " %.1f", b.frameMs - b.drainedMs);
            late += item;
            if (who == Who::kOurs) {
              worstLate = std::max(worstLate, b.frameMs - b.drainedMs);
              ++lateTrials;
              lateOver += b.frameMs - b.drainedMs > 25;
            }
          }
          const double shown = mib / (Median(frame) / 1000);
          display[static_cast<int>(stream)][s][static_cast<int>(who)] = shown;
          std::printf("    %-8s drain %8.2f MiB/s  display %8.2f MiB/s  late%s\n", Name(who),
                      mib / (Median(drained) / 1000), shown, late.c_str());
        }
        std::fflush(stdout);
      }

    // (d) Idle and memory.
    std::vector<Bench::Idle> idle[4];  // ours on the device, minicom, picocom, ours on the modem
    bool modemIdle = true;
    for (int round = 0; round < rounds && wanted("idle"); ++round) {
      for (std::size_t k = 0; k < kEveryone.size(); ++k) {
        const Who who = kEveryone[(k + static_cast<std::size_t>(round)) % kEveryone.size()];
        idle[static_cast<int>(who)].push_back(run.AtRest(who, Line::kDevice, idleSeconds));
      }
      if (modemIdle)
        modemIdle = Measured("quorvel idle on the modem", [&] {
          idle[3].push_back(run.AtRest(Who::kOurs, Line::kModem, idleSeconds));
        });
    }
    double idleCpu[4] = {-1, -1, -1, -1};
    double startMedian[5] = {-1, -1, -1, -1, -1};
    if (!startMs[4].empty()) startMedian[4] = Median(startMs[4]);
    if (wanted("idle")) {
      std::printf("\nidle in terminal mode, %d s, median of %d rounds; memory after it\n",
                  idleSeconds, rounds);
      std::printf("  %-22s %10s %12s %10s %10s\n", "", "CPU %", "wake-ups/s", "RSS kB",
                  "private kB");
    }
    for (int k = 0; k < 4; ++k) {
      if (!startMs[k].empty()) startMedian[k] = Median(startMs[k]);
      if (idle[k].empty()) continue;
      std::vector<double> cpu, wakeups, resident, own;
      for (const Bench::Idle& i : idle[k]) {
        cpu.push_back(i.rate.cpuPercent);
        wakeups.push_back(i.rate.wakeupsPerSecond);
        resident.push_back(static_cast<double>(i.memory.residentKb));
        own.push_back(static_cast<double>(i.memory.privateKb));
      }
      idleCpu[k] = Median(cpu);
      std::printf("  %-22s %10.4f %12.2f %10.0f %10.0f\n", startNames[k], idleCpu[k],
                  Median(wakeups), Median(resident), Median(own));
    }

    // (e) The scrollback's memory.
    long scrollbackKb = -1;
    if (wanted("scrollback")) {
      const Bench::Scrolled scrolled = run.ScrollThrough(scrolledLines);
      scrollbackKb = scrolled.after.residentKb - scrolled.before.residentKb;
      std::printf("\nscrollback: memory at rest in terminal mode, then after %d lines scrolled\n",
                  scrolledLines);
      std::printf("  %-22s %10s %10s %10s %10s\n", "", "RSS kB", "private kB", "RSS after",
                  "private after");
      std::printf("  %-22s %10ld %10ld %10ld %10ld\n", "quorvel", scrolled.before.residentKb,
                  scrolled.before.privateKb, scrolled.after.residentKb, scrolled.after.privateKb);
    }

    // The targets, as ratios of this run.
    std::printf("\ntargets (ratios of this run)\n");
    const double picoLatency = latency[2].empty() ? 0 : Median(latency[2]);
    Target("byte to screen, median: quorvel / picocom", latencyOurs ? Median(latency[0]) : -1,
           picoLatency, true, 1, missed);
    if (lateTrials > 0) {
      std::printf("  %-58s %7.1f   <= 25   %s (%d of %d trials over)\n",
                  "last frame after the drain, worst trial (ms)", worstLate,
                  lateOver == 0 ? "met" : "MISSED", lateOver, lateTrials);
      if (lateOver) missed.push_back("last frame");
    }
    for (Stream stream : {Stream::kPlain, Stream::kAnsi}) {
      const double* shown = display[static_cast<int>(stream)][2];
      const std::string what =
          std::string("display, 4 MiB ") + (stream == Stream::kAnsi ? "ANSI" : "text") + ": ";
      // Text and board traffic in full colour, with every row kept in the scrollback: at
      // least four times minicom's.
      Target(what + "quorvel / minicom", shown[0], shown[1], false, 4, missed);
      Target(what + "quorvel / picocom", shown[0], shown[2], false, 1, missed);
    }
    if (scrollbackKb >= 0) {
      // 10,000 rows of the scrollback: at most 2 MB of resident memory.
      const bool met = scrollbackKb <= 2000;
      std::printf("  %-58s %7ld   <= 2000  %s\n", "resident growth as the lines scrolled (kB)",
                  scrollbackKb, met ? "met" : "MISSED");
      if (!met) missed.push_back("scrollback memory");
    }
    Target("idle CPU on the device: quorvel / minicom", idleCpu[0], idleCpu[1], true, 1, missed);
    Target("idle CPU on the modem: quorvel / minicom", idleCpu[3], idleCpu[1], true, 1, missed);
    Target("start-up on the device: quorvel / minicom", startMedian[0], startMedian[1], true, 1,
           missed);
    Target("start-up on the modem: quorvel / minicom", startMedian[3], startMedian[1], true, 1,
           missed);
    Target("start-up with -l and -t: quorvel / minicom", startMedian[4], startMedian[1], true, 1.2,
           missed);
  } catch (const HarnessError& e) {
    Give(e.what());
  }
  return missed.empty() ? 0 : 2;
}
