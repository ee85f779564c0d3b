// XMODEM over the embedded modem: between two copies of the program on a telnet call (one
// modem answers on a loopback port, the other dials it), and to rx behind a raw TCP listener;
// files of every byte value, IAC and CR among them, which telnet escapes.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <thread>

#include "link/modem/modem.h"
#include "link/modem/tcp_exchange.h"
#include "link/tcp_link.h"
#include "peer/peer_util.h"
#include "peer/xmodem_peer_util.h"
#include "serial/driver.h"
#include "support/free_port.h"
#include "support/xmodem_peers.h"

namespace quorvel::xmodem_peer {
namespace {

// Reads the line until text has come (a modem result), or the time is up.
bool LineSays(Program& p, const std::string& text, int timeoutMs, std::string& heard) {
  // A steady clock is not moved by changes to the system time, so the wait ends after timeoutMs of
  // real time.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (SteadyClock::now() < deadline) {
    std::uint8_t b = 0;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) {
      // The search runs over all of heard, text from earlier calls included, so a result that
      // arrives byte by byte is found. The pause below is taken only when no byte was waiting,
      // which lets a burst drain at full speed.
      heard += static_cast<char>(b);
      if (heard.find(text) != std::string::npos) return true;
    } else {
      p.pc.crt.Delay(1);
    }
  }
  return false;
}

// A listening modem binds port 0, so the system picks a free port, and the callback writes it to
// port; a dialling one leaves port alone. If the exchange cannot be made, the link is null and
// port keeps its old value.
std::unique_ptr<RealProgram> ProgramWithModem(bool listen, std::uint16_t& port) {
  return std::make_unique<RealProgram>([&](pc::Clock& clock) -> std::unique_ptr<pc::Link> {
    std::string error;
    auto exchange = link::modem::TcpExchange::Create(
        listen ? std::optional<link::HostPort>(link::HostPort{"127.0.0.1", 0}) : std::nullopt,
        error);
    if (!exchange) return nullptr;
    if (listen) port = exchange->ListeningPort();
    return std::make_unique<link::modem::Modem>(clock, std::move(exchange));
  });
}

TEST(XmodemOverTelnet, TwoCopiesOfTheProgramThroughTheirModems) {
  for (char type : {'C', 'X'}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const auto cwd = fs::current_path();
    fs::current_path(dir / "");
    const std::string data = BinaryData(64 * 1024 + 77);
    WriteFile("out.bin", data);
    std::uint16_t port = 0;
    auto answering = ProgramWithModem(true, port);
    auto calling = ProgramWithModem(false, port);
    ASSERT_NE(port, 0);
    Program& a = answering->program();
    Program& b = calling->program();
    std::string heardA, heardB;
    SendText(a, true, "ATS0=1");
    ASSERT_TRUE(LineSays(a, "OK", 3000, heardA)) << heardA;
    // Each copy runs on a thread of its own, as two processes would: a machine serves its
    // line only while its program waits.
    bool answered = false;
    std::thread answer([&] { answered = LineSays(a, "CONNECT", 10'000, heardA); });
    SendText(b, true, "ATDT 127.0.0.1:" + std::to_string(port));
    const bool connected = LineSays(b, "CONNECT", 10'000, heardB);
    answer.join();
    ASSERT_TRUE(connected) << heardB;
    ASSERT_TRUE(answered) << heardA;

    a.shared.TransferType = type;
    b.shared.TransferType = type;
    ASSERT_EQ(a.pc.dos.Create("in.bin", a.files.SaveFile), 0);
    // The receiving copy goes on waiting, as the program does after a transfer: its last
    // answer leaves in its next wait.
    std::atomic<bool> sent{false};
    std::thread receiver([&] {
      XmodemReceive(a);
      while (!sent)
        a.pc.crt.Delay(1);
    });
    XmodemSend(b, "out.bin");
    sent = true;
    receiver.join();

    EXPECT_TRUE(calling->ScreenHas("File sent OK")) << calling->Screen();
    EXPECT_TRUE(answering->ScreenHas("End of file marker received.")) << answering->Screen();
    EXPECT_FALSE(a.flags.TimeoutFlag);
    EXPECT_FALSE(b.flags.TimeoutFlag);
    const std::string received = ReadFile("in.bin");
    const std::size_t padded = (data.size() + 127) / 128 * 128;
    ASSERT_EQ(received.size(), padded);
    EXPECT_TRUE(received.compare(0, data.size(), data) == 0);
    EXPECT_EQ(received.substr(data.size()), std::string(padded - data.size(), '\0'));
    answering.reset();
    calling.reset();
    fs::current_path(cwd);
  }
}

TEST(XmodemOverTelnet, TheModemDialsRxBehindARawListener) {
  TempDir dir;
  fs::create_directory(dir / "work");
  const auto cwd = fs::current_path();
  fs::current_path(dir / "work");
  const std::string data = BinaryData(64 * 1024 + 77);
  WriteFile("out.bin", data);
  const std::uint16_t tcpPort = testing::FreeLoopbackPort();
  auto rx =
      StartLogged({"socat", "TCP-LISTEN:" + std::to_string(tcpPort) + ",bind=127.0.0.1,reuseaddr",
                   "SYSTEM:rx -X -c received.bin"},
                  dir / "work", dir / "rx.log", 60);
  std::uint16_t unused = 0;
  auto calling = ProgramWithModem(false, unused);
  Program& p = calling->program();
  std::string heard;
  bool connected = false;
  // The dial itself is the test for a listener: a failed attempt costs up to 2 seconds for the
  // answer plus the 100 ms pause. heard keeps the replies of all attempts for the failure message.
  for (int attempt = 0; attempt < 50 && !connected; ++attempt) {  // until socat listens
    SendText(p, true, "ATDT tcp:127.0.0.1:" + std::to_string(tcpPort));
    connected = LineSays(p, "CONNECT", 2000, heard);
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(connected) << heard;
  p.shared.TransferType = 'C';
  XmodemSend(p, "out.bin");
  EXPECT_TRUE(calling->ScreenHas("File sent OK")) << calling->Screen();
  EXPECT_FALSE(p.flags.TimeoutFlag);
  // Waiting for the end of rx also ensures that received.bin is complete before it is read.
  EXPECT_EQ(rx->Wait(5000), 0) << ReadFile(dir / "rx.log");
  const std::string received = ReadFile("received.bin");
  // XMODEM carries no file length, so rx keeps the padding: 65,664 bytes again, the last 51 of
  // them zero.
  const std::size_t padded = (data.size() + 127) / 128 * 128;
  ASSERT_EQ(received.size(), padded);
  EXPECT_TRUE(received.compare(0, data.size(), data) == 0);
  EXPECT_EQ(received.substr(data.size()), std::string(padded - data.size(), '\0'));
  calling.reset();
  fs::current_path(cwd);
}

// The caller of a receive over a raw TCP link sends a block and goes: DCD goes off with the
// connection, and the receive ends about half a second later, the block kept, instead of
// after its hundred seconds of silence.
TEST(XmodemOverTcp, ASenderThatHangsUpEndsTheReceiveAtOnce) {
  TempDir dir;
  const auto cwd = fs::current_path();
  fs::current_path(dir / "");
  std::uint16_t port = 0;
  link::UniqueFd listener = peer::ListenOnLoopback(port);
  ASSERT_TRUE(listener);
  std::string error;
  // The connection completes before AcceptWithin is called, since the kernel queues it on the
  // listening socket; one thread can therefore do both.
  auto tcp = link::TcpLink::Connect({"127.0.0.1", port}, link::Protocol::kRaw, error);
  ASSERT_TRUE(tcp) << error;
  link::UniqueFd remote = peer::AcceptWithin(listener.Get(), 2000);
  ASSERT_TRUE(remote);
  auto receiving = std::make_unique<RealProgram>(std::move(tcp));
  Program& p = receiving->program();
  p.shared.TransferType = 'C';
  ASSERT_EQ(p.pc.dos.Create("in.bin", p.files.SaveFile), 0);
  // The receive blocks, so it runs aside while the test plays the sender by hand.
  std::thread receiver([&] { XmodemReceive(p); });
  const std::string block = BinaryData(128);
  EXPECT_EQ(peer::ReadExactly(remote.Get(), 1, 12'000), "C");
  peer::WriteAll(remote.Get(), testing::Packet(1, block, true));
  // The ACK shows that the block was accepted before the hang-up, which is why the file must hold
  // it below.
  EXPECT_EQ(peer::ReadExactly(remote.Get(), 1, 5'000), std::string(1, testing::control::kAck));
  remote.Reset();
  const auto hungUp = SteadyClock::now();
  receiver.join();
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - hungUp).count();
  // Five seconds leaves room for a slow machine and is still far from the hundred of a silent
  // line.
  EXPECT_LT(seconds, 5.0) << "a receive that waits out its time-outs takes 100";
  EXPECT_TRUE(receiving->ScreenHas("Carrier lost. Aborting")) << receiving->Screen();
  // A lost carrier sets the same flag as a time-out.
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_EQ(ReadFile("in.bin"), block);
  receiving.reset();
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quorvel::xmodem_peer
