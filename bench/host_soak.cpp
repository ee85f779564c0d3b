// Host mode under a long day: 200 calls one after another, in turn a good call (log-in, list,
// type a file, log off, with a second caller who must hear BUSY and be hung up on), a caller
// who hangs up while a command of theirs runs, one who hangs up in the middle of an XMODEM
// download, and one who fails to log in three times.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/host_soak [calls]
//
// The real binary in host mode, called up through its embedded modem by the end-to-end
// tests' telnet relay. Reported: every call served, the busy attempts, the program's open
// descriptors, threads, child processes left of callers' commands and resident memory (from
// /proc) after call 10 and the last call, and whether the log holds a start and an ending
// line for every call. Exit status 1 when a call fails, a busy attempt is not turned away,
// the descriptors, threads or processes grow or the log misses a call.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "callers.h"
#include "harness.h"
#include "screens.h"
#include "support/binary_data.h"

namespace {

using namespace quorvel;
using namespace quorvel::e2e;
using std::chrono::milliseconds;

struct Usage {
  int descriptors = 0;
  int threads = 0;
  long rssKb = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (DIR* d = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++u.descriptors;
    closedir(d);
  }
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
  }
  return u;
}

// The callers' commands still alive (not zombies): processes whose command line is the soak's
// own sleep.
int CallerCommandsAlive() {
  int alive = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::string cmdline = ReadFile(dir + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find("sleep 31.5") == std::string::npos) continue;
    const std::string stat = ReadFile(dir + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.substr(close + 2, 1) != "Z") ++alive;
  }
  closedir(proc);
  return alive;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A second caller: connects, and is told BUSY and hung up on.
bool TurnedAway(AppUnderTest& app, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  std::string heard;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < end) {
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
      heard.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
      closed = true;
    else
      app.Pump(milliseconds(2));
  }
  close(fd);
  return closed && heard == "BUSY\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::uint16_t port = FreeLoopbackPort();
  AppOptions options;
  options.environment = {{"QUORVEL_MODEM_LISTEN", "127.0.0.1:" + std::to_string(port)}};
  options.files = {{"QUORVEL.USR", "bob,secret\r\n"},
                   {"NOTES.TXT", "hello notes\r\n"},
                   {"BIG.BIN", testing::BinaryData(1 << 20)}};
  AppUnderTest app(options);
  const auto log = [&] { return ReadFile(app.WorkDir() / "soak.log"); };
  try {
    if (!app.WaitUntil(MenuShown)) throw HarnessError("no main menu");
    app.Type("H");
    app.WaitUntil([](const Screen& s) { return s.Shows("Enter log file name"); });
    app.Type("soak.log\r");
    Usage first, last;
    int firstAlive = 0;
    std::filesystem::create_directories(app.WorkDir().parent_path() / "caller");
    int busy = 0, busyTurnedAway = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int call = 1; call <= calls; ++call) {
      // The host has set the modem to answer for this call.
      if (!app.WaitUntil([&](const Screen&) { return Count(log(), "ATV1 X1 S0=1\r\n") >= call; },
                         milliseconds(20'000)))
        throw HarnessError("the host did not wait for call " + std::to_string(call));
      // Figures once the host waits again: what a call left is ended by then.
      if (call == 11) {
        first = UsageOf(app.Pid());
        firstAlive = CallerCommandsAlive();
      }
      TelnetRelay caller(port);
      caller.Send("\r");
      switch (call % 4) {
        case 1: {  // a good call, with a second caller meanwhile
          caller.Answer(app, "Enter username,password : ", "bob,secret\r");
          caller.Await(app, "QUORVEL Host mode version 2.4B2\r\n");
          ++busy;
          if (TurnedAway(app, port)) ++busyTurnedAway;
          caller.Answer(app, "Enter your choice : ", "f\r");
          caller.Answer(app, "Enter your choice : ", "l\r");
          caller.Await(app, "File(s)");
          caller.Answer(app, "Enter your choice : ", "f\r");
          caller.Answer(app, "Enter your choice : ", "t\r");
          caller.Answer(app, "Enter file name : ", "notes.txt\r");
          caller.Await(app, "hello notes");
          caller.Answer(app, "Enter your choice : ", "l\r");
          caller.Await(app, "Logged off.\r\n");
          break;
        }
        case 2:  // a hang-up while a command runs
          caller.Answer(app, "Enter username,password : ", "bob,secret\r");
          caller.Answer(app, "Enter your choice : ", "e\r");
          caller.Answer(app, "Enter DOS command line to execute : ", "sleep 31.5\r");
          caller.Await(app, "\r\n\r\n");
          app.Pump(milliseconds(200));
          caller.HangUp();
          break;
        case 3:  // a hang-up in the middle of a download
          caller.Answer(app, "Enter username,password : ", "bob,secret\r");
          caller.Answer(app, "Enter your choice : ", "f\r");
          caller.Answer(app, "Enter your choice : ", "d\r");
          caller.Answer(app, "Enter file name : ", "big.bin\r");
          caller.Answer(app, "Enter type of transfer : ", "c\r");
          caller.Await(app, "READY TO DOWNLOAD\r\n");
          caller.Start({"rx", "-X", "-c", "big.bin"}, app.WorkDir().parent_path() / "caller",
                       app.WorkDir().parent_path() / "caller" / "rx.log");
          app.WaitUntil([&](const Screen& screen) { return screen.Shows("Sending block # 20"); },
                        milliseconds(30'000));
          caller.Kill();
          caller.HangUp();
          break;
        default:  // three wrong log-ins
          for (int i = 0; i < 3; ++i)
            caller.Answer(app, "Enter username,password : ", "bob,wrong\r");
          caller.Await(app, "User logged off.\r\n");
          break;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app.WaitUntil([&](const Screen&) { return Count(log(), "ATV1 X1 S0=1\r\n") > calls; },
                  milliseconds(20'000));
    last = UsageOf(app.Pid());
    // A call ends with its ending line, or after three failed log-ins with "User logged off."
    const auto endingsOf = [](const std::string& text) {
      return Count(text, "Ending date and time = ") + Count(text, "User logged off.\r\n");
    };
    app.WaitUntil([&](const Screen&) { return endingsOf(log()) >= calls; }, milliseconds(10'000));
    const std::string text = log();
    const int starts = Count(text, "Start date and time -- ");
    const int endings = endingsOf(text);
    std::printf("host soak: %d calls served in %.1f s (%.2f s a call)\n", calls, seconds,
                seconds / calls);
    std::printf("  second callers during a call: %d, turned away with BUSY: %d\n", busy,
                busyTurnedAway);
    const int lastAlive = CallerCommandsAlive();
    std::printf(
        "  after call 10:  %d descriptors, %d threads, %d callers' commands, %ld kB "
        "resident\n",
        first.descriptors, first.threads, firstAlive, first.rssKb);
    std::printf(
        "  after call %d: %d descriptors, %d threads, %d callers' commands, %ld kB "
        "resident\n",
        calls, last.descriptors, last.threads, lastAlive, last.rssKb);
    std::printf("  log: %d start lines, %d ending lines, %zu bytes\n", starts, endings,
                text.size());
    app.SendBytes("\x01");
    const bool ok = busyTurnedAway == busy && last.descriptors <= first.descriptors &&
                    last.threads <= first.threads && lastAlive == 0 && starts == calls &&
                    endings == calls;
    return ok ? 0 : 1;
  } catch (const HarnessError& e) {
    std::fprintf(stderr, "host soak: %s\n", e.what());
    return 1;
  }
}
