// Transfer throughput through a delay relay: 2 MiB each way for every transfer type with a
// peer in lrzsz, this program against lrzsz, and lrzsz against itself in the same seats (the
// lrzsz tool that does the program's job where the program sits), on a line whose relay holds
// every chunk N ms each way (N = 0 and 10, or as given). A stop-and-wait protocol pays the
// round trip per block; a streaming one does not.
//
// The cable: the seat (this program, or the lrzsz tool in its place) on a pty; the relay on
// the pty's master and on a socketpair; the peer behind the socketpair (lrzsz's tcdrain and
// tcflush on a pty lose bytes). A type is one row of kTypes: another protocol adds its row.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "figures.h"
#include "peer/xmodem_peer_util.h"
#include "transfer/ymodem.h"
#include "transfer/zmodem.h"

namespace {

using namespace quorvel;
using namespace quorvel::xmodem_peer;
using quorvel::bench::Median;

// A protocol: how the program sends and receives it, and lrzsz's two ends for it.
struct TransferType {
  const char* name;
  char letter;
  void (*programSend)(Program&);     // sends the file AnswerLine names
  void (*programReceive)(Program&);  // receives (into the SaveFile made, unless batch)
  bool batch;                        // the sender names the file
  const char* lrzszSend;             // with the file name after it
  const char* lrzszReceive;          // with the file name after it unless batch
  bool padded;                       // the receiver keeps the padding of the last block
  // Only on the line without delay: 128-byte stop-and-wait takes minutes a MiB at 10 ms
  // (the XMODEM figures themselves are xmodem_throughput's).
  bool undelayedOnly = false;
};

void SendXmodem(Program& p) {
  XmodemSend(p, p.console.AnswerLine);
}

// sb sends 128-byte blocks unless given -k: at 10 ms that is 16,384 round trips of 20 ms for
// 2 MiB (333 s), where this program's YMODEM send, as the protocol has it, sends 1K blocks.
const TransferType kTypes[] = {
    {"XMODEM CRC", 'C', SendXmodem, XmodemReceive, false, "sx -X", "rx -X -c", true, true},
    {"XMODEM-1K", 'K', Xmodem1kSend, XmodemReceive, false, "sx -k -X", "rx -X -c", true},
    {"YMODEM", 'B', YmodemSend, YmodemReceive, true, "sb -k", "rb", false},
    {"ZMODEM", 'Z', ZmodemSend, ZmodemReceive, true, "sz", "rz", false},
};

// Holds every chunk delayMs before passing it on, both ways, until stopped.
class DelayRelay {
 public:
  DelayRelay(int a, int b, int delayMs) : delayMs_(delayMs) {
    pumps_.emplace_back([this, a, b] { Pump(a, b); });
    pumps_.emplace_back([this, a, b] { Pump(b, a); });
  }
  ~DelayRelay() {
    stop_ = true;
    for (std::thread& t : pumps_)
      t.join();
  }

 private:
  struct Chunk {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  void Pump(int from, int to) {
    std::deque<Chunk> held;
    char buffer[65536];
    while (!stop_) {
      int timeoutMs = 20;
      const auto now = std::chrono::steady_clock::now();
      while (!held.empty() && held.front().due <= now) {
        const std::string& bytes = held.front().bytes;
        for (std::size_t done = 0; done < bytes.size();) {
          const ssize_t n = write(to, bytes.data() + done, bytes.size() - done);
          if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
              pollfd out{to, POLLOUT, 0};
              poll(&out, 1, 5);
              continue;
            }
            return;
          }
          done += static_cast<std::size_t>(n);
        }
        held.pop_front();
      }
      if (!held.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            held.front().due - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<long long>(0, std::min<long long>(20, wait.count())));
      }
      pollfd in{from, POLLIN, 0};
      if (poll(&in, 1, timeoutMs) <= 0 || !(in.revents & POLLIN)) {
        if (in.revents & (POLLHUP | POLLERR))
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) continue;  // a pty whose slave is not open yet, or closed for a moment
      held.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs_),
                      std::string(buffer, static_cast<std::size_t>(n))});
    }
  }
  const int delayMs_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> pumps_;
};

struct Cable {
  link::UniqueFd master, slave, relayEnd, peerEnd;
  std::string slavePath;
  std::unique_ptr<DelayRelay> relay;
  bool Make(int delayMs) {
    int m = -1, s = -1;
    char name[256];
    if (openpty(&m, &s, name, nullptr, nullptr) != 0) return false;
    master = link::UniqueFd(m);
    slave = link::UniqueFd(s);  // kept open: a master whose slave closes reads as hung up
    slavePath = name;
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    relayEnd = link::UniqueFd(pair[0]);
    peerEnd = link::UniqueFd(pair[1]);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    relay = std::make_unique<DelayRelay>(m, pair[0], delayMs);
    return true;
  }
};

std::unique_ptr<testing::ChildProcess> StartPeer(const std::string& command, const std::string& dir,
                                                 int fd, const std::string& log) {
  link::UniqueFd logFd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  testing::ChildOptions options;
  options.argv = {"sh", "-c", command};
  options.directory = dir;
  options.input = fd;
  options.output = fd;
  options.errors = logFd.Get();
  options.limitSeconds = 900;
  return std::make_unique<testing::ChildProcess>(std::move(options));
}

// One transfer: the seated end (this program, or lrzsz when lrzszSeat) sends or receives.
// Seconds from the start to the end of the seated end's run, or -1 when the file did not
// arrive whole or the peer did not end well. The peer's own end is not timed: sz on the pty
// flushes its last "OO" away now and then (it ends with tcdrain and TCIOFLUSH), and rz behind
// the relay then asks three times, ten seconds apart, after sz itself has ended well.
double RunOnce(const TransferType& type, bool seatSends, bool lrzszSeat, int delayMs,
               const std::string& data) {
  TempDir dir;
  const std::string seatDir = dir / "seat", peerDir = dir / "peer";
  fs::create_directories(seatDir);
  fs::create_directories(peerDir);
  WriteFile((seatSends ? seatDir : peerDir) + "/in.bin", data);
  Cable cable;
  if (!cable.Make(delayMs)) return -1;
  const std::string peerCommand =
      seatSends ? std::string(type.lrzszReceive) + (type.batch ? "" : " in.bin")
                : std::string(type.lrzszSend) + " in.bin";
  const auto start = std::chrono::steady_clock::now();
  auto seatEnded = start;
  auto peer = StartPeer(peerCommand, peerDir, cable.peerEnd.Get(), dir / "peer.log");
  cable.peerEnd = link::UniqueFd();
  bool seatOk = true;
  if (lrzszSeat) {
    const std::string seatCommand =
        seatSends ? std::string(type.lrzszSend) + " in.bin"
                  : std::string(type.lrzszReceive) + (type.batch ? "" : " in.bin");
    auto seat = StartPeer(seatCommand + " <" + cable.slavePath + " >" + cable.slavePath, seatDir,
                          -1, dir / "seat.log");
    seatOk = seat->Wait(900'000) == 0;
    seatEnded = std::chrono::steady_clock::now();
  } else {
    link::TtyOptions options;
    options.lockDirectory = dir / "";
    std::string error;
    std::unique_ptr<pc::Link> com1 = link::TtyLink::Open(cable.slavePath, options, error);
    if (!com1) return -1;
    const auto cwd = fs::current_path();
    fs::current_path(seatDir);
    {
      RealProgram real(std::move(com1));
      Program& p = real.program();
      p.shared.TransferType = type.letter;
      p.console.AnswerLine = "in.bin";
      if (seatSends) {
        type.programSend(p);
      } else {
        if (!type.batch && p.pc.dos.Create("in.bin", p.files.SaveFile) != 0) seatOk = false;
        if (seatOk) type.programReceive(p);
      }
      p.pc.machine.WaitIoPass();
      seatOk = seatOk && !p.flags.TimeoutFlag;
      if (!seatOk) std::fprintf(stderr, "%s\n", real.Screen().c_str());
    }
    seatEnded = std::chrono::steady_clock::now();  // the program's end, as a process's exit
    fs::current_path(cwd);
  }
  // A receiver on the seat's far side ends by itself; a sender whose last answer went astray
  // is given a little while.
  const int peerStatus = peer->Wait(seatSends ? 900'000 : 3000);
  const double seconds = std::chrono::duration<double>(seatEnded - start).count();
  const std::string got = ReadFile((seatSends ? peerDir : seatDir) + "/in.bin");
  const bool whole = got.size() >= data.size() && got.compare(0, data.size(), data) == 0 &&
                     (type.padded ? got.size() - data.size() < 1024 : got.size() == data.size());
  if (!seatOk || !whole || (seatSends && peerStatus != 0)) {
    std::fprintf(stderr, "%s %s %s, %d ms: failed (seat %d, peer %d, %zu bytes)\n%s\n", type.name,
                 lrzszSeat ? "lrzsz" : "quorvel", seatSends ? "sends" : "receives", delayMs, seatOk,
                 peerStatus, got.size(), ReadFile(dir / "peer.log").c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const auto size =
      static_cast<std::size_t>((argc > 1 ? std::strtod(argv[1], nullptr) : 2) * 1048576);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<int> delays = {0, 10};
  if (argc > 3 && std::string(argv[3]) != "all") delays = {std::atoi(argv[3])};
  // The types' letters to run (C, K, B, Z), every one unless given.
  const std::string letters = argc > 4 ? argv[4] : "";
  const std::string data = BinaryData(size);
  std::printf(
      "%zu bytes through a relay holding each chunk N ms each way, median of %d rounds\n"
      "(ratio: lrzsz's time over this program's, above 1 this program is faster)\n\n",
      size, rounds);
  std::printf("%-11s %4s %-20s %9s %9s %7s\n", "type", "N ms", "seat", "quorvel", "lrzsz", "ratio");
  bool failed = false;
  for (int delay : delays) {
    for (const TransferType& type : kTypes) {
      if (type.undelayedOnly && delay > 0) continue;
      if (!letters.empty() && letters.find(type.letter) == std::string::npos) continue;
      for (bool sends : {true, false}) {
        std::vector<double> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
          // Alternating which goes first.
          for (bool lrzszFirst : {round % 2 == 1}) {
            for (bool lrzsz : {lrzszFirst, !lrzszFirst}) {
              const double t = RunOnce(type, sends, lrzsz, delay, data);
              if (t < 0) failed = true;
              (lrzsz ? theirs : ours).push_back(t);
            }
          }
        }
        const double a = Median(ours), b = Median(theirs);
        std::printf("%-11s %4d %-20s %9.3f %9.3f %7.2f\n", type.name, delay,
                    sends ? "sends (to the peer)" : "receives", a, b, b / a);
        std::fflush(stdout);
      }
    }
  }
  return failed ? 1 : 0;
}
