// A fast peer into the whole machine: megabytes from a peer that writes as fast as it can, into
// terminal mode over a pty link, over TCP and over a serial device whose peer obeys XOFF, must
// arrive whole on the screen path and in the capture file, with no overflow; and while the
// program takes nothing, the stream waits in the link instead of being lost.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/capture.h"
#include "app/program.h"
#include "link/pty_link.h"
#include "link/tcp_link.h"
#include "link/tty_link.h"
#include "pc/pc.h"
#include "peer/peer_util.h"
#include "serial/driver.h"
#include "serial/serial_state.h"
#include "support/temp_dir.h"
#include "terminal/terminal_mode.h"
#include "ui/headless_screen.h"

namespace quorvel::peer {
namespace {

namespace fs = std::filesystem;

// Printable lines, so that what the terminal keeps is exactly what was sent.
std::string TextStream(std::size_t size) {
  std::mt19937 random(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    for (int i = 0; i < 78 && s.size() < size; ++i)
      s.push_back(static_cast<char>('!' + random() % 94));
    if (s.size() < size) s.push_back('\r');
    if (s.size() < size) s.push_back('\n');
  }
  return s;
}

// A far end: a descriptor the test writes into, made when the link is.
struct FarEnd {
  std::unique_ptr<pc::Link> link;
  link::UniqueFd fd;
  std::unique_ptr<testing::ChildProcess> cable;  // socat, for a device
};

FarEnd PtyFarEnd(const fs::path& dir) {
  FarEnd end;
  std::string error;
  const std::string path = (dir / "com1").string();
  end.link = link::PtyLink::Create(path, error);
  EXPECT_TRUE(end.link) << error;
  end.fd.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  return end;
}

// A serial device: socat joins two ptys, the program opens one as a device and the far end
// the other with output flow control on, so that the program's XOFF stops the far end's
// writes, as a peer that obeys XOFF does.
FarEnd DeviceFarEnd(const fs::path& dir) {
  FarEnd end;
  const std::string near = (dir / "near").string(), far = (dir / "far").string();
  // socat makes the far pty, waits for it to be opened, then makes the near one and waits
  // again: a pty whose slave was never opened reads as hung up.
  testing::ChildOptions options;
  options.argv = {"socat", "pty,raw,echo=0,wait-slave,link=" + far,
                  "pty,raw,echo=0,wait-slave,link=" + near};
  options.limitSeconds = 300;
  end.cable = std::make_unique<testing::ChildProcess>(std::move(options));
  auto appears = [](const std::string& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
      usleep(10'000);
    return fs::exists(path);
  };
  EXPECT_TRUE(appears(far));
  end.fd.Reset(open(far.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  tcgetattr(end.fd.Get(), &t);
  cfmakeraw(&t);
  t.c_iflag |= IXON;
  tcsetattr(end.fd.Get(), TCSANOW, &t);
  EXPECT_TRUE(appears(near));
  fs::create_directory(dir / "locks");
  std::string error;
  link::TtyOptions tty;
  tty.lockDirectory = (dir / "locks").string();
  end.link = link::TtyLink::Open(near, tty, error);
  EXPECT_TRUE(end.link) << error;
  return end;
}

FarEnd TcpFarEnd(const fs::path&) {
  FarEnd end;
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  std::string error;
  end.link = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error);
  EXPECT_TRUE(end.link) << error;
  end.fd = AcceptWithin(listener.Get(), 2000);
  return end;
}

class MachineRig {
 public:
  MachineRig(std::function<FarEnd(const fs::path&)> makeFarEnd) {
    FarEnd end = makeFarEnd(dir_.Path());
    far_ = std::move(end.fd);
    cable_ = std::move(end.cable);
    pc::MachineOptions machine;
    machine.clock = &clock_;
    machine.display = &screen_;
    machine.links[0] = std::move(end.link);
    pc_ = std::make_unique<pc::Pc>(std::move(machine),
                                   std::vector<std::string>{"COMSPEC=/bin/sh", "PATH=/usr/bin"});
    program_ = std::make_unique<Program>(*pc_, std::vector<std::string>{});
    InitialiseLine(*program_);
    InstallPort(*program_);
  }
  ~MachineRig() {
    pc_->machine.StopIo();
    ReleasePort(*program_);
    program_.reset();
    pc_.reset();
  }
  Program& program() { return *program_; }
  int Far() const { return far_.Get(); }
  const fs::path& Dir() const { return dir_.Path(); }

 private:
  testing::InTempDir dir_;  // the current directory while the rig lives
  pc::RealClock clock_;
  ui::HeadlessScreen screen_;
  link::UniqueFd far_;
  std::unique_ptr<testing::ChildProcess> cable_;
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<Program> program_;
};

struct StreamCase {
  const char* name;
  std::function<FarEnd(const fs::path&)> farEnd;
  bool kernelHoldsLittle;  // a pty's buffer is small; loopback TCP takes megabytes
  // What the ring holds while the program takes nothing: a virtual link stops short of the
  // XOFF level, a device fills it (its remote told to stop as it does).
  int held = serial::kRingSize - serial::kXoffBelowFree - 1;
  // A thousand rings' worth make the point (the file's once-a-second flush has its own test
  // on virtual time); 16 MiB took 40 s under each sanitizer. A device's stream stops and
  // starts with every ring full: 64 rings' worth make the point, and cost minutes under the
  // sanitizers with megabytes. The stream that waits while the program takes nothing is a
  // megabyte at most.
  std::size_t streamBytes = 4u << 20;
};

class ReceiveStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReceiveStream, MegabytesIntoTerminalModeArriveWhole) {
  MachineRig rig(GetParam().farEnd);
  ASSERT_GE(rig.Far(), 0);
  Program& p = rig.program();
  const std::string data = TextStream(GetParam().streamBytes);
  OpenSaveFile(p, "CAPTURE.TXT");
  std::atomic<bool> written{false};
  std::thread peer([&] {
    WriteAll(rig.Far(), data);  // as fast as the link takes it
    written = true;
    // Once all is in the capture (flushed once a second), leave terminal mode. The ring is
    // the program's thread's own: this one looks only at the file.
    const fs::path capture = rig.Dir() / "CAPTURE.TXT";
    std::error_code error;
    for (int i = 0; i < 12'000 && fs::file_size(capture, error) < data.size(); ++i)
      usleep(10'000);
    p.pc.machine.keyboard.PushText("\x01");
  });
  TerminalMode(p);
  peer.join();
  ASSERT_TRUE(written);
  CloseSaveFile(p);
  std::ifstream in(rig.Dir() / "CAPTURE.TXT", std::ios::binary);
  std::string captured{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(captured.size(), data.size());
  EXPECT_TRUE(captured == data) << "the capture file differs from what was sent";
  EXPECT_EQ(captured.find("overflow"), std::string::npos);
  EXPECT_EQ(p.serial.OverflowFlag, 0);
}

TEST_P(ReceiveStream, WhileTheProgramTakesNothingTheStreamWaitsInTheLink) {
  MachineRig rig(GetParam().farEnd);
  ASSERT_GE(rig.Far(), 0);
  Program& p = rig.program();
  const std::string data = TextStream(std::min<std::size_t>(GetParam().streamBytes, 1u << 20));
  std::atomic<std::size_t> sent{0};
  std::thread peer([&] {
    std::string_view rest = data;
    while (!rest.empty()) {
      pollfd pfd{rig.Far(), POLLOUT, 0};
      if (poll(&pfd, 1, 20'000) <= 0) break;
      ssize_t n = write(rig.Far(), rest.data(), std::min<std::size_t>(rest.size(), 4096));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
    }
  });
  // The program takes nothing for a second, in a delay that serves the line: the link stops
  // at the ring's credit, and the rest waits in the kernel (a pty holds little, so there the
  // peer is held back too).
  p.pc.machine.Delay(1000);
  const int held = (p.serial.RingHead - p.serial.RingTail + serial::kRingSize) % serial::kRingSize;
  EXPECT_EQ(held, GetParam().held) << "the ring holds the credit";
  if (GetParam().kernelHoldsLittle) {
    EXPECT_LT(sent.load(), data.size()) << "the link kept reading with the ring full";
  }
  std::string got;
  while (got.size() < data.size()) {
    std::uint8_t b = 0;
    std::uint16_t have = 0;
    FetchByte(p, b, have);
    if (have)
      got.push_back(static_cast<char>(b));
    else
      p.pc.bios.KeyAvailable();  // waits as the program's loops do
  }
  peer.join();
  EXPECT_TRUE(got == data);
  EXPECT_EQ(p.serial.OverflowFlag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReceiveStream,
    ::testing::Values(StreamCase{"pty", PtyFarEnd, true}, StreamCase{"tcp", TcpFarEnd, false},
                      StreamCase{"device", DeviceFarEnd, true, serial::kRingSize - 1, 256u << 10}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorvel::peer
