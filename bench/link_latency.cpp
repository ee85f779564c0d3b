// How fast received bytes get from a link into the program's receive ring, on the real
// machine with its own waits: the time from a byte written by a peer to its arrival in the
// ring (one byte at a time), and the throughput of a stream drained by FetchByte. Each link
// is measured against a bare reader of the same kind of descriptor in the same run, which is
// the floor the kernel sets. Prints its own report.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "link/modem/modem.h"
#include "link/modem/tcp_exchange.h"
#include "link/net.h"
#include "link/pty_link.h"
#include "link/tcp_link.h"
#include "pc/pc.h"
#include "serial/driver.h"
#include "ui/headless_screen.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr int kLatencySamples = 3000;
constexpr std::size_t kStreamBytes = 32u << 20;

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
  double median, p90, p99, max;
};

Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  return {at(0.5), at(0.9), at(0.99), v.back()};
}

// A link and the descriptor its far end writes into.
struct Setup {
  std::unique_ptr<pc::Link> link;
  link::UniqueFd far;
  std::string name;
};

Setup Tcp() {
  Setup s{nullptr, {}, "tcp"};
  std::string error;
  auto listener = link::Listener::Open({"127.0.0.1", 0}, error);
  s.link = link::TcpLink::Connect({"127.0.0.1", listener->Port()}, link::Protocol::kRaw, error);
  pollfd p{listener->Fd(), POLLIN, 0};
  poll(&p, 1, 2000);
  s.far = listener->Accept();
  fcntl(s.far.Get(), F_SETFL, fcntl(s.far.Get(), F_GETFL) & ~O_NONBLOCK);
  return s;
}

Setup Pty() {
  Setup s{nullptr, {}, "pty"};
  std::string error;
  std::string path = "/tmp/quorvel-bench-pty-" + std::to_string(getpid());
  s.link = link::PtyLink::Create(path, error);
  s.far.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  return s;
}

// The embedded modem on a telnet call it dialled to a local listener.
Setup ModemTelnet(pc::Clock& clock) {
  Setup s{nullptr, {}, "modem (telnet call)"};
  std::string error;
  auto listener = link::Listener::Open({"127.0.0.1", 0}, error);
  auto modem = std::make_unique<link::modem::Modem>(
      clock, link::modem::TcpExchange::Create(std::nullopt, error));
  modem->ApplyLineSettings({1200, 8, 'N', 1});
  modem->SetModemControl(true, true);
  std::string dial = "ATE0DT 127.0.0.1:" + std::to_string(listener->Port()) + "\r";
  modem->Write(reinterpret_cast<const std::uint8_t*>(dial.data()), dial.size());
  std::uint8_t buffer[512];
  for (int i = 0; i < 2000 && !s.far; ++i) {
    modem->Service();
    s.far = listener->Accept();
    usleep(1000);
  }
  // Agree to binary both ways, then read the modem's results and negotiation away.
  const unsigned char agree[] = {255, 253, 0, 255, 251, 0};
  [[maybe_unused]] ssize_t n = write(s.far.Get(), agree, sizeof agree);
  for (int i = 0; i < 200; ++i) {
    modem->Service();
    while (modem->Read(buffer, sizeof buffer) > 0) {
    }
    char drain[512];
    while (recv(s.far.Get(), drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    usleep(1000);
  }
  fcntl(s.far.Get(), F_SETFL, fcntl(s.far.Get(), F_GETFL) & ~O_NONBLOCK);
  s.link = std::move(modem);
  return s;
}

// A link that always has bytes: no descriptor, no system call. Draining it measures the
// machine and the driver alone, the ceiling for every real link.
class EndlessLink final : public pc::Link {
 public:
  std::string Name() const override { return "endless"; }
  int TimerMs() const override { return 0; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    std::fill(buffer, buffer + max, 'q');
    return max;
  }
  std::size_t Write(const std::uint8_t*, std::size_t size) override { return size; }
  void SetModemControl(bool, bool) override {}
  pc::ModemLines GetModemLines() override { return {}; }
  void ApplyLineSettings(const pc::LineSettings&) override {}
  void SetBreak(bool) override {}
};

struct Rig {
  explicit Rig(Setup setup) : far(std::move(setup.far)), name(setup.name) {
    pc::MachineOptions machine;
    machine.clock = &clock;
    machine.display = &screen;
    machine.links[0] = std::move(setup.link);
    pc = std::make_unique<pc::Pc>(std::move(machine), std::vector<std::string>{"COMSPEC=/bin/sh"});
    program = std::make_unique<Program>(*pc, std::vector<std::string>{});
    program->serial.LineParameter = 0x83;  // 1200 baud 8N1: every bit of every byte
    InitialiseLine(*program);
    InstallPort(*program);
  }
  ~Rig() { pc->machine.StopIo(); }

  pc::RealClock clock;
  ui::HeadlessScreen screen;
  link::UniqueFd far;
  std::string name;
  std::unique_ptr<pc::Pc> pc;
  std::unique_ptr<Program> program;
};

// One byte at a time: written by the far end, waited for in the ring by spinning on its head.
std::vector<double> RingLatency(Rig& rig) {
  std::vector<double> samples;
  SerialState& s = rig.program->serial;
  for (int i = 0; i < kLatencySamples + 100; ++i) {
    const std::uint16_t head = s.RingHead;
    const char byte = static_cast<char>('a' + i % 26);
    auto t0 = Clock::now();
    [[maybe_unused]] ssize_t n = write(rig.far.Get(), &byte, 1);
    while (s.RingHead == head)
      rig.program->pc.machine.IdleCheck();  // as the program waits for a byte
    auto t1 = Clock::now();
    std::uint8_t ch;
    std::uint16_t got;
    FetchByte(*rig.program, ch, got);
    if (i >= 100) samples.push_back(Micros(t1 - t0));  // the first ones warm up
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return samples;
}

// The floor: a thread blocked in read() on the same kind of descriptor, handing the byte on
// through an atomic.
std::vector<double> BareLatency(int writeFd, int readFd) {
  std::atomic<int> arrived{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char b;
    while (!stop && read(readFd, &b, 1) == 1)
      arrived.fetch_add(1, std::memory_order_release);
  });
  std::vector<double> samples;
  for (int i = 0; i < kLatencySamples + 100; ++i) {
    int before = arrived.load(std::memory_order_acquire);
    const char byte = 'x';
    auto t0 = Clock::now();
    [[maybe_unused]] ssize_t n = write(writeFd, &byte, 1);
    while (arrived.load(std::memory_order_acquire) == before) {
    }
    auto t1 = Clock::now();
    if (i >= 100) samples.push_back(Micros(t1 - t0));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  const char byte = 'x';
  [[maybe_unused]] ssize_t n = write(writeFd, &byte, 1);
  reader.join();
  return samples;
}

// A stream written as fast as the link takes it, drained by FetchByte; megabytes per second.
double StreamThroughput(Rig& rig, bool feed = true) {
  std::string chunk(64 * 1024, 'q');
  std::thread writer([&] {
    if (!feed) return;
    for (std::size_t sent = 0; sent < kStreamBytes; sent += chunk.size()) {
      std::string_view rest = chunk;
      while (!rest.empty()) {
        ssize_t n = write(rig.far.Get(), rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  });
  auto t0 = Clock::now();
  std::size_t got = 0;
  while (got < kStreamBytes) {
    std::uint8_t ch;
    std::uint16_t have = 0;
    FetchByte(*rig.program, ch, have);
    if (have)
      ++got;
    else
      rig.pc->bios.KeyAvailable();
  }
  auto t1 = Clock::now();
  writer.join();
  return static_cast<double>(kStreamBytes) / std::chrono::duration<double>(t1 - t0).count() / 1e6;
}

double BareThroughput(int writeFd, int readFd) {
  std::string chunk(64 * 1024, 'q');
  std::thread writer([&] {
    for (std::size_t sent = 0; sent < kStreamBytes; sent += chunk.size()) {
      std::string_view rest = chunk;
      while (!rest.empty()) {
        ssize_t n = write(writeFd, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  });
  auto t0 = Clock::now();
  std::size_t got = 0;
  char buffer[4096];
  while (got < kStreamBytes) {
    ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto t1 = Clock::now();
  writer.join();
  return static_cast<double>(got) / std::chrono::duration<double>(t1 - t0).count() / 1e6;
}

void PrintLatency(const std::string& name, const Summary& s, double floor) {
  std::printf("  %-22s median %7.1f us  p90 %7.1f  p99 %7.1f  max %8.1f   (%.1fx the bare read)\n",
              name.c_str(), s.median, s.p90, s.p99, s.max, s.median / floor);
}

}  // namespace

int main() {
  std::printf("Link to receive ring, %d single bytes each (sleeping 0.3 ms between):\n",
              kLatencySamples);
  // The floors.
  std::string error;
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  auto listener = link::Listener::Open({"127.0.0.1", 0}, error);
  link::UniqueFd client = link::ConnectNow({"127.0.0.1", listener->Port()}, 2000, error);
  pollfd p{listener->Fd(), POLLIN, 0};
  poll(&p, 1, 2000);
  link::UniqueFd server = listener->Accept();
  fcntl(server.Get(), F_SETFL, fcntl(server.Get(), F_GETFL) & ~O_NONBLOCK);
  fcntl(client.Get(), F_SETFL, fcntl(client.Get(), F_GETFL) & ~O_NONBLOCK);
  Summary bareTcp = Summarise(BareLatency(server.Get(), client.Get()));
  PrintLatency("bare TCP read()", bareTcp, bareTcp.median);

  pc::RealClock modemClock;
  std::vector<std::function<Setup()>> setups = {Tcp, Pty, [&] { return ModemTelnet(modemClock); }};
  std::vector<std::pair<std::string, double>> rates;
  for (auto& make : setups) {
    Rig rig(make());
    Summary s = Summarise(RingLatency(rig));
    PrintLatency(rig.name, s, bareTcp.median);
    rates.emplace_back(rig.name, StreamThroughput(rig));
  }
  double ceiling = 0;
  {
    Setup endless{std::make_unique<EndlessLink>(), link::UniqueFd(dup(server.Get())), "endless"};
    Rig rig(std::move(endless));
    ceiling = StreamThroughput(rig, false);
  }
  std::printf("\nStream of %zu MiB drained byte by byte with FetchByte:\n", kStreamBytes >> 20);
  std::printf("  %-22s %7.2f MB/s   (the machine and driver alone)\n", "in-memory link", ceiling);
  for (auto& [name, rate] : rates)
    std::printf("  %-22s %7.2f MB/s   (%.2f of the in-memory link)\n", name.c_str(), rate,
                rate / ceiling);
  std::printf("  %-22s %7.1f MB/s   (4 KiB reads, for scale)\n", "bare TCP read()",
              BareThroughput(server.Get(), client.Get()));
  close(pair[0]);
  close(pair[1]);
  return 0;
}
