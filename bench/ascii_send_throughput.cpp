// The ASCII send's throughput: a text file of 4 MiB sent with type Y (no PACE, no CHRPACE)
// over a pseudo-terminal cable to a far end that drains it, against cat writing the same file
// into the same kind of cable (the ceiling: no program can write a file into a pty faster).
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/ascii_send_throughput
//
// The real binary in an 80 x 25 pseudo-terminal (the end-to-end harness), its COM1 the slave
// of a pty pair we make (QUORVEL_COM1=/dev/pts/N), a command file "SYup.txt" then "N". The
// clock runs from the first byte that reaches our end to the last (the file with CR LF line
// ends, and the bare CR LF after its last line). cat's run is timed the same way. Rounds
// alternate; the medians and their ratio are printed (target: the program at least half the
// ceiling). Arguments: [MiB] [rounds].
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "harness.h"
#include "remote_end.h"
#include "support/child_process.h"

namespace {

using quorvel::bench::Give;
using quorvel::bench::Median;

using namespace quorvel::e2e;
using Clock = std::chrono::steady_clock;

// Lines of 62 letters and digits and CR LF: data lines to the script engine, with nothing
// in them that the expansion or the line kinds would take up.
std::string TextFile(std::size_t size) {
  std::string text;
  text.reserve(size);
  std::size_t n = 0;
  while (text.size() < size) {
    std::string line;
    for (int i = 0; i < 62; ++i)
      line += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"[(n + i) % 62];
    text += line + "\r\n";
    ++n;
  }
  text.resize(size / 64 * 64);
  return text;
}

// Reads count bytes from the master; seconds from the first byte to the last. The program's
// own terminal output is read meanwhile, so that it never blocks on it.
double Drain(int fd, std::size_t count, AppUnderTest* app) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::vector<char> buffer(1 << 16);
  std::size_t got = 0;
  Clock::time_point first{};
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(300);
  while (got < count) {
    if (Clock::now() > deadline) Give("the send did not finish: " + std::to_string(got));
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, app ? 5 : 100) <= 0) {
      if (app) app->Pump(std::chrono::milliseconds(1));
      continue;
    }
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) continue;
    if (got == 0) first = Clock::now();
    got += static_cast<std::size_t>(n);
  }
  return std::chrono::duration<double>(Clock::now() - first).count();
}

void MakeRaw(const std::string& slavePath) {
  const int fd = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios modes{};
  tcgetattr(fd, &modes);
  cfmakeraw(&modes);
  tcsetattr(fd, TCSANOW, &modes);
  close(fd);
}

double RunProgram(const std::string& text) {
  PtyCable cable;
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.environment = {{"QUORVEL_COM1", cable.DevicePath()}, {"QUORVEL_COM2", "none"}};
  options.files = {{"up.txt", text}, {"run.cmd", "SYup.txt\r\nN\r\n"}};
  AppUnderTest app(std::move(options));
  const double seconds = Drain(cable.End().Fd(), text.size() + 2, &app);
  if (app.WaitExit(std::chrono::seconds(30)).kind != ExitStatus::Kind::Exited)
    Give("the program did not end:\n" + app.Dump());
  return seconds;
}

double RunCat(const std::string& path, std::size_t size) {
  PtyCable cable;
  MakeRaw(cable.DevicePath());
  const int out = open(cable.DevicePath().c_str(), O_WRONLY | O_NOCTTY);
  quorvel::testing::ChildOptions options;
  options.argv = {"cat", path};
  options.output = out;
  quorvel::testing::ChildProcess cat(options);
  close(out);
  const double seconds = Drain(cable.End().Fd(), size, nullptr);
  cat.Wait(10'000);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string text = TextFile(size);
  TempDir dir;
  const std::string path = (dir.Path() / "up.txt").string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::vector<double> program, ceiling;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      program.push_back(RunProgram(text));
      ceiling.push_back(RunCat(path, text.size()));
    } else {
      ceiling.push_back(RunCat(path, text.size()));
      program.push_back(RunProgram(text));
    }
    std::fprintf(stderr, "round %d: quorvel %.3f s, cat %.3f s\n", i + 1, program.back(),
                 ceiling.back());
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("ASCII send of %zu bytes over a pty cable, median of %d rounds\n", text.size(),
              rounds);
  std::printf("%-22s %9s %9s\n", "", "seconds", "MB/s");
  std::printf("%-22s %9.3f %9.1f\n", "cat into the pty", Median(ceiling), mb / Median(ceiling));
  std::printf("%-22s %9.3f %9.1f\n", "quorvel, type Y", Median(program), mb / Median(program));
  std::printf("share of the ceiling: %.2f (target at least 0.5)\n",
              Median(ceiling) / Median(program));
  return 0;
}
