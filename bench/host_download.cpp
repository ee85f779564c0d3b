// Host mode's download throughput: 8 MiB by XMODEM CRC over a telnet call on loopback.
//
// From the top of the tree, as one command:
//   tools/deps bench && cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DQUORVEL_BENCH=ON && cmake --build build/bench && build/bench/bench/host_download [MiB]
//     [rounds]
//
// (a) The real binary in host mode, called up through its embedded modem by rx behind a relay
//     that speaks telnet in binary mode (the end-to-end tests' relay); the caller logs in and
//     asks for the file with the files menu's D and type C.
// (b) The same transfer between sx and rx: sx behind the same relay in the host's role (it
//     accepts the call and speaks telnet as the answering side), rx behind the relay as the
//     caller, in the same run.
// Each row is timed from the first byte of the file's blocks reaching rx to rx's end (both
// include rx's second of quiet after EOT); the host's five seconds before it starts sending
// are not part of it. The file is checked each time. Reported: the medians, and (b) over (a)
// as the ratio of throughputs (the target is at least 1.0), with every round's ratio.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "callers.h"
#include "figures.h"
#include "harness.h"
#include "link/telnet_codec.h"
#include "screens.h"
#include "support/temp_dir.h"

namespace {

using quorvel::bench::Median;

using namespace quorvel;
using namespace quorvel::e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Data(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool Received(const fs::path& path, const std::string& data) {
  const std::string got = ReadFile(path);
  return got.size() >= data.size() && got.compare(0, data.size(), data) == 0;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// (a): one download from the program in host mode; seconds, or a negative number on failure.
double ProgramRound(const std::string& data, const fs::path& callerDir) {
  const std::uint16_t port = FreeLoopbackPort();
  AppOptions options;
  options.environment = {{"QUORVEL_MODEM_LISTEN", "127.0.0.1:" + std::to_string(port)}};
  options.files = {{"QUORVEL.USR", "bob,secret\r\n"}, {"BIG.BIN", data}};
  AppUnderTest app(options);
  if (!app.WaitUntil(MenuShown)) return -1;
  app.Type("H");
  app.WaitUntil([](const Screen& s) { return s.Shows("Enter log file name"); });
  app.Type("\r");
  if (!app.WaitUntil([](const Screen& s) { return s.Shows("OK"); })) return -1;
  TelnetRelay caller(port);
  caller.Send("\r");
  caller.Answer(app, "Enter username,password : ", "bob,secret\r");
  caller.Answer(app, "Enter your choice : ", "f\r");
  caller.Answer(app, "Enter your choice : ", "d\r");
  caller.Answer(app, "Enter file name : ", "big.bin\r");
  caller.Answer(app, "Enter type of transfer : ", "c\r");
  caller.Await(app, "READY TO DOWNLOAD\r\n");
  fs::remove(callerDir / "big.bin");
  const int status = caller.Run(&app, {"rx", "-X", "-c", "big.bin"}, callerDir,
                                callerDir / "rx.log", std::chrono::milliseconds(300'000));
  const double seconds = Seconds(caller.ProgramEnded() - caller.FirstToProgram());
  if (status != 0 || !Received(callerDir / "big.bin", data)) return -1;
  return seconds;
}

// (b): sx behind the relay in the answering role, rx behind the relay as the caller.
double ReferenceRound(const std::string& data, const fs::path& callerDir, const fs::path& hostDir) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  TelnetRelay caller(ntohs(address.sin_port));
  const int answered = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  TelnetRelay host(answered, true);
  host.Start({"sx", "-X", "big.bin"}, hostDir, hostDir / "sx.log");
  fs::remove(callerDir / "big.bin");
  const int status = caller.Run(nullptr, {"rx", "-X", "-c", "big.bin"}, callerDir,
                                callerDir / "rx.log", std::chrono::milliseconds(300'000));
  const double seconds = Seconds(caller.ProgramEnded() - caller.FirstToProgram());
  host.Kill();
  if (status != 0 || !Received(callerDir / "big.bin", data)) return -1;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string data = Data(mib << 20);
  testing::TempDir work;
  const fs::path callerDir = work.Path() / "caller", hostDir = work.Path() / "host";
  fs::create_directories(callerDir);
  fs::create_directories(hostDir);
  WriteFile(hostDir / "big.bin", data);
  std::vector<double> program, reference, ratios;
  for (int round = 0; round < rounds; ++round) {
    // Each round starts at the other row, so that neither always comes first.
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = ProgramRound(data, callerDir);
      b = ReferenceRound(data, callerDir, hostDir);
    } else {
      b = ReferenceRound(data, callerDir, hostDir);
      a = ProgramRound(data, callerDir);
    }
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "round %d failed (program %.2f s, reference %.2f s)\n", round + 1, a, b);
      return 1;
    }
    program.push_back(a);
    reference.push_back(b);
    ratios.push_back(b / a);
    std::fprintf(stderr, "round %d: program %.3f s, sx %.3f s, ratio %.3f\n", round + 1, a, b,
                 b / a);
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("host download, %zu MiB by XMODEM CRC over a telnet call, %d rounds\n", mib, rounds);
  std::printf("  this program in host mode -> rx   %7.3f s  %6.3f MB/s\n", Median(program),
              mb / Median(program));
  std::printf("  sx -> rx through the same relay   %7.3f s  %6.3f MB/s\n", Median(reference),
              mb / Median(reference));
  std::printf("  ratio of throughputs (program / sx): medians %.3f, median of rounds %.3f\n",
              Median(reference) / Median(program), Median(ratios));
  return 0;
}
