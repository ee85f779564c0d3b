// The tcp, telnet, pty and tty links against real peers: every byte value both ways, the
// modem lines they report, and what they leave behind (nothing).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "link/cleanup.h"
#include "link/pty_link.h"
#include "link/tcp_link.h"
#include "link/tty_link.h"
#include "link/tty_speed.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "peer/peer_util.h"
#include "support/socat_cable.h"
#include "support/temp_dir.h"

namespace quorvel::peer {
namespace {

using testing::SocatCable;

namespace fs = std::filesystem;

using testing::TempDir;

void ExchangeAllBytes(LinkPump& pump, int peerFd) {
  const std::string all = AllByteValues() + AllByteValues();
  pump.Send(all);
  ASSERT_TRUE(pump.UntilSent());
  EXPECT_EQ(ReadExactly(peerFd, all.size(), 3000), all) << "link to peer";
  WriteAll(peerFd, all);
  EXPECT_TRUE(pump.Until([&] { return pump.Received().size() >= all.size(); }));
  EXPECT_EQ(pump.Take(), all) << "peer to link";
}

TEST(TcpLinkPeer, ConnectsToAListenerAndCarriesEveryByteValue) {
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  std::string error;
  auto tcp = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error);
  ASSERT_TRUE(tcp) << error;
  link::UniqueFd remote = AcceptWithin(listener.Get(), 2000);
  ASSERT_TRUE(remote);
  EXPECT_TRUE(tcp->GetModemLines().dcd);
  LinkPump pump(*tcp);
  ExchangeAllBytes(pump, remote.Get());
  remote.Reset();
  EXPECT_TRUE(pump.Until([&] { return !tcp->GetModemLines().dcd; })) << "DCD follows the call";
  pump.Send("into the void");
  EXPECT_TRUE(pump.UntilSent()) << "with nobody there, what is sent is dropped";
}

// A tcp: link whose remote closes says so at once and has DCD off; the next DTR raise or
// settings change connects again, with a notice either way. The far end hangs up twice, then
// its listener closes (the attempt is refused) and opens again on the same port.
TEST(TcpLinkPeer, ALostConnectionIsMadeAgainAtADtrRaiseOrASettingsChange) {
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  std::string error;
  auto tcp = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error);
  ASSERT_TRUE(tcp) << error;
  tcp->SetModemControl(true, true);
  link::UniqueFd remote = AcceptWithin(listener.Get(), 2000);
  ASSERT_TRUE(remote);
  LinkPump pump(*tcp);
  auto noticeSays = [&](const char* text) {
    std::vector<std::string> notices;
    bool found = pump.Until([&] {
      for (std::string& n : tcp->TakeNotices())
        notices.push_back(n);
      for (const std::string& n : notices)
        if (n.find(text) != std::string::npos) return true;
      return false;
    });
    return found;
  };
  struct Step {
    const char* name;
    std::function<void()> connectAgain;
  };
  const Step steps[] = {
      {"DTR dropped and raised",
       [&] {
         tcp->SetModemControl(false, true);
         tcp->SetModemControl(true, true);
       }},
      {"a settings change",
       [&] {
         tcp->ApplyLineSettings({2400, 8, 'N', 1});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    remote.Reset();  // the far end hangs up
    EXPECT_TRUE(noticeSays("the remote closed the connection"));
    EXPECT_FALSE(tcp->GetModemLines().dcd);
    step.connectAgain();
    remote = AcceptWithin(listener.Get(), 2000);
    ASSERT_TRUE(remote);
    EXPECT_TRUE(noticeSays("connected again"));
    EXPECT_TRUE(tcp->GetModemLines().dcd);
    pump.Send("hello");
    ASSERT_TRUE(pump.UntilSent());
    EXPECT_EQ(ReadExactly(remote.Get(), 5, 2000), "hello");
  }
  // Nobody listening any more: the attempt is refused, and said so.
  remote.Reset();
  listener.Reset();
  EXPECT_TRUE(noticeSays("the remote closed the connection"));
  tcp->ApplyLineSettings({1200, 8, 'N', 1});
  EXPECT_TRUE(noticeSays("cannot connect again: refused"));
  EXPECT_FALSE(tcp->GetModemLines().dcd);
  EXPECT_FALSE(tcp->Reconnecting());
  // The listener back on its port: the next settings change finds it.
  auto reopened = link::Listener::Open({"127.0.0.1", port}, error);
  ASSERT_TRUE(reopened) << error;
  tcp->ApplyLineSettings({2400, 8, 'N', 1});
  remote = AcceptWithin(reopened->Fd(), 2000);
  ASSERT_TRUE(remote);
  EXPECT_TRUE(noticeSays("connected again"));
  EXPECT_TRUE(tcp->GetModemLines().dcd);
}

TEST(TcpLinkPeer, ASevenBitWordMasksBothWays) {
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  std::string error;
  auto tcp = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error);
  ASSERT_TRUE(tcp) << error;
  link::UniqueFd remote = AcceptWithin(listener.Get(), 2000);
  tcp->ApplyLineSettings({1200, 7, 'O', 2});
  LinkPump pump(*tcp);
  pump.Send("\xC1\xE2");
  ASSERT_TRUE(pump.UntilSent());
  EXPECT_EQ(ReadExactly(remote.Get(), 2, 2000), "Ab");
  WriteAll(remote.Get(), "\xC3\xE4");
  EXPECT_TRUE(pump.Until([&] { return pump.Received().size() >= 2; }));
  EXPECT_EQ(pump.Take(), "Cd");
}

TEST(TcpLinkPeer, AConnectionThatIsRefusedIsAClearError) {
  std::uint16_t port = 0;
  { link::UniqueFd gone = ListenOnLoopback(port); }
  std::string error;
  EXPECT_FALSE(link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error));
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(TcpLinkPeer, ListensForOneCallerAtATime) {
  std::string error;
  auto tcp = link::TcpLink::Listen({"127.0.0.1", 0}, link::Protocol::kRaw, error);
  ASSERT_TRUE(tcp) << error;
  LinkPump pump(*tcp);
  EXPECT_FALSE(tcp->GetModemLines().dcd);
  const std::string target = "TCP:127.0.0.1:" + std::to_string(tcp->ListeningPort());
  PeerProcess caller({"socat", "-", target});
  ASSERT_TRUE(pump.Until([&] { return tcp->GetModemLines().dcd; }));
  caller.Write("from the caller");
  EXPECT_TRUE(pump.UntilReceived("from the caller"));
  pump.Send(AllByteValues());
  EXPECT_TRUE(pump.Until([&] { return caller.Output().size() >= 256; }));
  EXPECT_EQ(caller.Output(), AllByteValues());
  {
    PeerProcess second({"socat", "-", target});
    EXPECT_TRUE(pump.Until([&] { return second.OutputEnded(); }))
        << "a second caller is hung up on";
  }
  caller.CloseInput();
  EXPECT_TRUE(pump.Until([&] { return !tcp->GetModemLines().dcd; }));
  PeerProcess next({"socat", "-", target});
  EXPECT_TRUE(pump.Until([&] { return tcp->GetModemLines().dcd; })) << "the next caller is taken";
}

TEST(TelnetLinkPeer, NegotiatesBinaryAndCarriesEveryByteValue) {
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  std::string error;
  auto telnet = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kTelnet, error);
  ASSERT_TRUE(telnet) << error;
  link::UniqueFd remote = AcceptWithin(listener.Get(), 2000);
  ASSERT_TRUE(remote);
  // The opening: WILL BINARY, DO BINARY, DO SGA.
  EXPECT_EQ(ReadExactly(remote.Get(), 9, 2000),
            std::string("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03", 9));
  WriteAll(remote.Get(), std::string("\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x03", 9));
  WriteAll(remote.Get(), "READY");
  LinkPump pump(*telnet);
  ASSERT_TRUE(pump.UntilReceived("READY"));
  pump.Take();
  const std::string all = AllByteValues();
  pump.Send(all);
  ASSERT_TRUE(pump.UntilSent());
  EXPECT_EQ(ReadExactly(remote.Get(), 257, 2000), all.substr(0, 255) + "\xFF\xFF");
  WriteAll(remote.Get(), all.substr(0, 255) + "\xFF\xFF");
  EXPECT_TRUE(pump.Until([&] { return pump.Received().size() >= 256; }));
  EXPECT_EQ(pump.Take(), all);
  // A break is IAC BREAK.
  telnet->SetBreak(true);
  telnet->SetBreak(false);
  pump.Pass(0);
  EXPECT_EQ(ReadExactly(remote.Get(), 2, 2000), "\xFF\xF3");
}

TEST(PtyLinkPeer, IsANullModemCableAtThePathAndLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir / "com1";
  std::string error;
  {
    auto pty = link::PtyLink::Create(path, error);
    ASSERT_TRUE(pty) << error;
    EXPECT_EQ(fs::read_symlink(path).string(), pty->SlavePath());
    EXPECT_EQ(pty->GetModemLines(), (pc::ModemLines{true, true, false, true}));
    link::UniqueFd far(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(far);
    LinkPump pump(*pty);
    ExchangeAllBytes(pump, far.Get());
    // The far end may go and come back; the link holds on.
    far.Reset();
    far.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(far);
    ExchangeAllBytes(pump, far.Get());
    // A second link cannot take the same path.
    EXPECT_FALSE(link::PtyLink::Create(path, error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the link is removed";
}

// Closing the master throws away what the far end has not read yet: the link waits for it.
TEST(PtyLinkPeer, BytesSentJustBeforeTheLinkClosesReachAFarEndThatReadsLate) {
  TempDir dir;
  const std::string path = dir / "com1";
  std::string error;
  auto pty = link::PtyLink::Create(path, error);
  ASSERT_TRUE(pty) << error;
  link::UniqueFd far(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(far);
  const std::string last = "NO CARRIER\r\n" + AllByteValues();
  {
    LinkPump pump(*pty);
    pump.Send(last);
    ASSERT_TRUE(pump.UntilSent());
  }
  // The far end begins to read only once the link is closing (its path is already gone).
  std::thread closing([&] { pty.reset(); });
  for (int i = 0; i < 10'000 && fs::exists(fs::symlink_status(path)); ++i)
    poll(nullptr, 0, 1);
  EXPECT_EQ(ReadExactly(far.Get(), last.size(), 3000), last);
  closing.join();
}

TEST(PtyLinkPeer, UnreadBytesDoNotHoldTheClose) {
  TempDir dir;
  const std::string path = dir / "com1";
  for (bool farEndOpen : {false, true}) {
    SCOPED_TRACE(farEndOpen ? "a far end that does not read" : "no far end");
    std::string error;
    auto pty = link::PtyLink::Create(path, error);
    ASSERT_TRUE(pty) << error;
    link::UniqueFd far;
    if (farEndOpen) far.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    LinkPump pump(*pty);
    pump.Send("unread");
    ASSERT_TRUE(pump.UntilSent());
    pty.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

TEST(PtyLinkPeer, ReplacesOnlyALinkLeftBehindByAnEarlierRun) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    bool replaced;
  };
  const Case cases[] = {
      {"a dangling link into /dev/pts",
       [](const std::string& p) { fs::create_symlink("/dev/pts/987654", p); }, true},
      {"a link elsewhere", [](const std::string& p) { fs::create_symlink("/etc/hostname", p); },
       false},
      {"a file",
       [](const std::string& p) {
         std::FILE* f = std::fopen(p.c_str(), "w");
         std::fclose(f);
       },
       false},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "com";
    c.make(path);
    std::string error;
    auto pty = link::PtyLink::Create(path, error);
    EXPECT_EQ(static_cast<bool>(pty), c.replaced) << error;
    if (!c.replaced) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "left as it was";
    }
    pty.reset();
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

TEST(PtyLinkPeer, TheEmergencyExitRemovesTheLink) {
  TempDir dir;
  const std::string path = dir / "com1";
  std::string error;
  auto pty = link::PtyLink::Create(path, error);
  ASSERT_TRUE(pty) << error;
  link::RunEmergencyCleanup();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(TtyLinkPeer, CarriesEveryByteValueAt2400EightNoneOne) {
  TempDir dir;
  TempDir locks;
  SocatCable cable(dir.Path());
  ASSERT_TRUE(fs::exists(cable.DevicePath()));
  link::TtyOptions options;
  options.lockDirectory = locks.Path().string();
  std::string error;
  auto tty = link::TtyLink::Open(cable.DevicePath().string(), options, error);
  ASSERT_TRUE(tty) << error;
  tty->ApplyLineSettings({2400, 8, 'N', 1});
  tty->SetModemControl(true, true);
  EXPECT_FALSE(tty->ReadUnderCredit()) << "a device is always read";
  // The far end, raw as well.
  link::UniqueFd far(open(cable.FarPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(far);
  termios t;
  ASSERT_EQ(tcgetattr(far.Get(), &t), 0);
  cfmakeraw(&t);
  tcsetattr(far.Get(), TCSANOW, &t);
  // The device is set as asked: raw, no flow control, no translation, 2400 baud.
  link::UniqueFd probe(
      open(cable.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_EQ(tcgetattr(probe.Get(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  probe.Reset();
  // Locked both ways: the HDB lock file names us, and flock keeps out a second opener.
  const std::string resolved = fs::canonical(cable.DevicePath()).string();
  const std::string lockFile = locks / link::LockFileName(resolved);
  std::FILE* f = std::fopen(lockFile.c_str(), "r");
  ASSERT_TRUE(f) << lockFile;
  char text[32] = {};
  ASSERT_TRUE(std::fgets(text, sizeof text, f));
  std::fclose(f);
  EXPECT_EQ(std::string(text), link::LockFileText(getpid()));
  EXPECT_FALSE(link::TtyLink::Open(cable.DevicePath().string(), options, error));
  EXPECT_NE(error.find("this program"), std::string::npos) << error;
  {
    link::TtyOptions otherLocks;
    TempDir elsewhere;
    otherLocks.lockDirectory = elsewhere.Path().string();
    EXPECT_FALSE(link::TtyLink::Open(cable.DevicePath().string(), otherLocks, error));
    EXPECT_NE(error.find("holds a lock"), std::string::npos) << error;
  }
  LinkPump pump(*tty);
  ExchangeAllBytes(pump, far.Get());
  tty.reset();
  EXPECT_FALSE(fs::exists(lockFile)) << "the lock file is removed";
}

// Any speed: the UART's divisor decides the device's rate (115200 / divisor), a B constant
// where there is one and the exact number otherwise (termios2); a fixed speed (DEVICE@SPEED)
// holds whatever the program sets. Read back on the device with tcgetattr and termios2.
TEST(TtyLinkPeer, TheDivisorOrTheFixedSpeedDecidesTheLine) {
  TempDir dir;
  TempDir locks;
  SocatCable cable(dir.Path());
  ASSERT_TRUE(fs::exists(cable.DevicePath()));
  struct Case {
    const char* name;
    std::uint32_t fixed;    // 0: none
    std::uint32_t program;  // what the UART says
    std::uint32_t device;   // what the device runs at
    speed_t constant;       // its termios constant, 0 for none: set as a number
  };
  const Case cases[] = {
      {"divisor 1", 0, 115200, 115200, B115200},
      {"divisor 4: no constant", 0, 28800, 28800, 0},
      {"divisor 7: no constant", 0, 16457, 16457, 0},
      {"divisor 12", 0, 9600, 9600, B9600},
      {"fixed at 115200 while the program says 2400", 115200, 2400, 115200, B115200},
      {"fixed at 3000000", 3000000, 1200, 3000000, B3000000},
      {"fixed at 250000: no constant", 250000, 9600, 250000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link::TtyOptions options;
    options.lockDirectory = locks.Path().string();
    options.fixedSpeed = c.fixed;
    std::string error;
    auto tty = link::TtyLink::Open(cable.DevicePath().string(), options, error);
    ASSERT_TRUE(tty) << error;
    tty->ApplyLineSettings({c.program, 8, 'N', 1});
    link::UniqueFd probe(
        open(cable.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(probe);
    EXPECT_EQ(link::ReadSpeed(probe.Get()), c.device);
    termios t;
    ASSERT_EQ(tcgetattr(probe.Get(), &t), 0);
    if (c.constant) {
      EXPECT_EQ(cfgetospeed(&t), c.constant);
    }
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "the framing is still the UART's";
  }
}

// A program that writes the UART's divisor latch itself (as a script can) gets that rate on
// the device: 115200 / 4 = 28800, a rate no menu offers and no termios constant names.
TEST(TtyLinkPeer, TheDivisorWrittenIntoTheUartSetsTheDevice) {
  TempDir dir;
  TempDir locks;
  SocatCable cable(dir.Path());
  ASSERT_TRUE(fs::exists(cable.DevicePath()));
  link::TtyOptions options;
  options.lockDirectory = locks.Path().string();
  std::string error;
  auto tty = link::TtyLink::Open(cable.DevicePath().string(), options, error);
  ASSERT_TRUE(tty) << error;
  pc::VirtualClock clock;
  pc::MachineOptions machineOptions;
  machineOptions.clock = &clock;
  machineOptions.inlineIo = true;
  machineOptions.links[0] = std::move(tty);
  pc::Machine machine(std::move(machineOptions));
  constexpr std::uint16_t kCom1 = 0x3F8;
  machine.Out(kCom1 + 3, 0x83);  // divisor latch open, 8 data bits
  machine.Out(kCom1 + 0, 4);     // divisor 4
  machine.Out(kCom1 + 1, 0);
  machine.Out(kCom1 + 3, 0x03);  // latch closed: the settings take effect
  machine.ServiceIo();
  link::UniqueFd probe(
      open(cable.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(probe);
  EXPECT_EQ(link::ReadSpeed(probe.Get()), 28800u);
}

// Opened through a link (as /dev/serial/by-id/... is), the device is locked under both names:
// a program that locks either keeps us out, and both locks go when the link closes.
TEST(TtyLinkPeer, ThroughALinkBothNamesAreLocked) {
  TempDir dir;
  TempDir locks;
  SocatCable cable(dir.Path());
  ASSERT_TRUE(fs::exists(cable.DevicePath()));
  const std::string byId = dir / "usb-Maker_Cable-if00";
  fs::create_symlink(cable.DevicePath(), byId);
  const std::string resolvedLock = locks / link::LockFileName(fs::canonical(byId).string());
  const std::string givenLock = locks / "LCK..usb-Maker_Cable-if00";
  link::TtyOptions options;
  options.lockDirectory = locks.Path().string();
  options.linkDirectory = dir.Path().string();  // where this test keeps its device links
  std::string error;
  {
    auto tty = link::TtyLink::Open(byId, options, error);
    ASSERT_TRUE(tty) << error;
    EXPECT_TRUE(fs::exists(resolvedLock));
    EXPECT_TRUE(fs::exists(givenLock));
    link::RunEmergencyCleanup();  // the last-resort exit knows both
    EXPECT_FALSE(fs::exists(resolvedLock));
    EXPECT_FALSE(fs::exists(givenLock));
  }
  {
    auto tty = link::TtyLink::Open(byId, options, error);
    ASSERT_TRUE(tty) << error;
  }
  EXPECT_FALSE(fs::exists(resolvedLock)) << "released on closing";
  EXPECT_FALSE(fs::exists(givenLock)) << "released on closing";

  // Another program (our parent stands in: a live process) holds one of the names.
  for (const std::string& theirs : {givenLock, resolvedLock}) {
    SCOPED_TRACE(theirs);
    const std::string text = link::LockFileText(getppid());
    {
      std::FILE* f = std::fopen(theirs.c_str(), "w");
      ASSERT_TRUE(f);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    EXPECT_FALSE(link::TtyLink::Open(byId, options, error));
    EXPECT_NE(error.find("in use by process " + std::to_string(getppid())), std::string::npos)
        << error;
    for (const auto& entry : fs::directory_iterator(locks.Path()))
      EXPECT_EQ(entry.path().string(), theirs) << "only their lock is there";
    fs::remove(theirs);
  }
}

// Unplugged and plugged in again: the far end of the cable goes away and comes back at the
// same path; the link finds it by itself within about a second and says so.
TEST(TtyLinkPeer, ADeviceThatComesBackIsOpenedAgainByItself) {
  TempDir dir;
  TempDir locks;
  link::TtyOptions options;
  options.lockDirectory = locks.Path().string();
  std::string error;
  std::unique_ptr<link::TtyLink> tty;
  const std::string path = dir / "A";
  {
    SocatCable cable(dir.Path());
    ASSERT_TRUE(fs::exists(path));
    tty = link::TtyLink::Open(path, options, error);
    ASSERT_TRUE(tty) << error;
    tty->ApplyLineSettings({9600, 8, 'N', 1});
    tty->SetModemControl(true, true);
  }
  fs::remove(path);
  fs::remove(dir / "B");
  LinkPump pump(*tty);
  ASSERT_TRUE(pump.Until([&] { return !tty->Present(); }, 5000));
  auto notices = tty->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("went away"), std::string::npos) << notices[0];
  // Its lock goes with it: the name may come back as another program's device.
  EXPECT_TRUE(fs::is_empty(locks.Path()));

  SocatCable again(dir.Path());
  ASSERT_TRUE(fs::exists(path));
  EXPECT_TRUE(pump.Until([&] { return tty->Present(); }, 5000)) << "opened again by itself";
  notices = tty->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("the device is back"), std::string::npos) << notices[0];
  EXPECT_TRUE(fs::exists(locks / link::LockFileName(fs::canonical(path).string())))
      << "locked again, under the name the path resolves to now";
  // Set up as the program last asked, and carrying bytes.
  link::UniqueFd probe(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(probe);
  EXPECT_EQ(link::ReadSpeed(probe.Get()), 9600u);
  probe.Reset();
  link::UniqueFd far(open(again.FarPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(far);
  pump.Send("back");
  ASSERT_TRUE(pump.UntilSent());
  EXPECT_EQ(ReadExactly(far.Get(), 4, 2000), "back");
}

TEST(TtyLinkPeer, ADeviceThatGoesAwayIsDcdOffAndANoticeNotACrash) {
  TempDir dir;
  TempDir locks;
  link::TtyOptions options;
  options.lockDirectory = locks.Path().string();
  std::string error;
  std::unique_ptr<link::TtyLink> tty;
  std::string path;
  {
    SocatCable cable(dir.Path());
    path = cable.DevicePath().string();
    tty = link::TtyLink::Open(path, options, error);
    ASSERT_TRUE(tty) << error;
    tty->ApplyLineSettings({2400, 8, 'N', 1});
  }  // socat ends: the device is gone
  // A killed socat leaves its link behind, and the pty number behind it may already be
  // another test's new pty: the path must be gone, as an unplugged device's is.
  fs::remove(path);
  LinkPump pump(*tty);
  EXPECT_TRUE(pump.Until([&] { return !tty->Present(); }, 5000));
  EXPECT_FALSE(tty->GetModemLines().dcd);
  pump.Send("lost");
  EXPECT_TRUE(pump.UntilSent());
  auto notices = tty->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("went away"), std::string::npos) << notices[0];
  tty->ApplyLineSettings({1200, 7, 'O', 2});  // tries again: still gone, quietly
  EXPECT_FALSE(tty->Present());
}

}  // namespace
}  // namespace quorvel::peer
