// A dialogue's turn-round: a script waits for a prompt and answers with its next line; the
// time from the prompt's last byte written on the far end of the line to the first byte of
// the answer read there. Against the same round trip through a process that does nothing
// but echo (cat on a raw pty), which is the cost of the two pty crossings alone.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/dialogue_turnround
//
// The real binary in an 80 x 25 pseudo-terminal (the end-to-end harness), its COM1 the slave
// of a pty pair we make; an inline script "|WAIT >", a data line "x", "|LOOP" back, for
// --turns turns (default 2000). The program is stopped at the end. Median and 99th percentile; the
// target median is below 1 ms.
#include <fcntl.h>
#include <poll.h>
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
using quorvel::bench::Percentile;

using namespace quorvel::e2e;
using Clock = std::chrono::steady_clock;

// Reads until count bytes have come; the program's terminal output is read meanwhile.
void ReadBytes(int fd, std::size_t count, AppUnderTest* app) {
  char buffer[256];
  std::size_t got = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (got < count) {
    if (Clock::now() > deadline) Give("no answer on the line");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, app ? 2 : 100) <= 0) {
      if (app) app->Pump(std::chrono::milliseconds(0));
      continue;
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
}

// Microseconds of each turn: the prompt written, the answer's bytes read.
std::vector<double> Turns(int fd, int turns, const char* prompt, std::size_t answer,
                          AppUnderTest* app) {
  std::vector<double> us;
  for (int i = 0; i < turns; ++i) {
    const Clock::time_point start = Clock::now();
    if (write(fd, prompt, 1) != 1) Give("cannot write the prompt");
    ReadBytes(fd, answer, app);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

void Report(const char* what, const std::vector<double>& us) {
  std::printf("%-36s %10.1f %10.1f\n", what, Percentile(us, 0.5), Percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  int turns = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--turns") turns = std::atoi(argv[i + 1]);

  std::vector<double> program;
  {
    PtyCable cable;
    AppOptions options;
    options.arguments = {"run.cmd"};
    options.environment = {{"QUORVEL_COM1", cable.DevicePath()}, {"QUORVEL_COM2", "none"}};
    options.files = {{"run.cmd", "SI\r\n|TIMEOUT 30\r\n|LABEL L\r\n|WAIT >\r\nx\r\n|LOOP C1 TO " +
                                     std::to_string(turns + 1000) + " L\r\n|EOF\r\nN\r\n"}};
    AppUnderTest app(std::move(options));
    const int fd = cable.End().Fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A prompt written before the program has set its line up is lost: prompt until the
    // script answers, then let the answers to the extra prompts come and go.
    std::string answers;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (answers.find('x') == std::string::npos) {
      if (Clock::now() > deadline) Give("the script never answered:\n" + app.Dump());
      if (write(fd, ">", 1) != 1) Give("cannot write the prompt");
      app.Pump(std::chrono::milliseconds(100));
      char buffer[256];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    app.Pump(std::chrono::milliseconds(300));
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    Turns(fd, 20, ">", 3, &app);
    program = Turns(fd, turns, ">", 3, &app);
  }

  std::vector<double> echo;
  {
    PtyCable cable;
    quorvel::testing::ChildOptions options;
    options.argv = {"sh", "-c", "stty raw -echo && exec cat"};
    const int slave = open(cable.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    options.terminal = slave;
    quorvel::testing::ChildProcess cat(options);
    close(slave);
    const int fd = cable.End().Fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    usleep(200'000);  // stty has set the line raw
    Turns(fd, 20, ">", 1, nullptr);
    echo = Turns(fd, turns, ">", 1, nullptr);
  }

  std::printf("Dialogue turn-round over a pty cable, %d turns, microseconds\n", turns);
  std::printf("%-36s %10s %10s\n", "", "median", "99th");
  Report("cat echoing on a raw pty (reference)", echo);
  Report("quorvel: WAIT >, then the next line", program);
  std::printf("target: the program's median below 1000 us\n");
  return 0;
}
