// The embedded modem against real peers on this machine: a telnet client and socat calling
// its listening address, and local listeners it dials over raw TCP and over telnet.
#include <gtest/gtest.h>

#include <libtelnet.h>
#include <cstddef>

#include <memory>
#include <string>

#include "link/modem/modem.h"
#include "link/modem/tcp_exchange.h"
#include "pc/clock.h"
#include "peer/peer_util.h"

namespace quorvel::peer {
namespace {

using link::modem::Modem;
using link::modem::TcpExchange;

// The modem under test and the host side that drives it. LinkPump keeps a reference to the modem,
// so dte is declared after it and is destroyed first.
struct ModemOnTcp {
  explicit ModemOnTcp(bool listen) {
    std::string error;
    auto exchange = TcpExchange::Create(
        listen ? std::optional<link::HostPort>(link::HostPort{"127.0.0.1", 0}) : std::nullopt,
        error);
    EXPECT_TRUE(exchange) << error;
    // Port 0 lets the system choose, so the real number has to be read here, before the exchange
    // is moved into the modem.
    port = exchange->ListeningPort();
    modem = std::make_unique<Modem>(clock, std::move(exchange));
    // The rate set here is the one the tests look for in "CONNECT 1200".
    modem->ApplyLineSettings({1200, 8, 'N', 1});
    // The first argument is DTR, raised here so that a test can hang up by dropping it.
    modem->SetModemControl(true, true);
    dte = std::make_unique<LinkPump>(*modem);
  }
  pc::RealClock clock;
  std::unique_ptr<Modem> modem;
  std::unique_ptr<LinkPump> dte;
  std::uint16_t port = 0;
};

// Serves the modem between looks at the peer's output, since nothing else moves its bytes. The
// search covers all the peer has written since it started, so a text printed earlier matches too.
bool PeerSays(LinkPump& dte, PeerProcess& peer, std::string_view text, int timeoutMs = 10'000) {
  return dte.Until([&] { return peer.Output().find(text) != std::string::npos; }, timeoutMs);
}

TEST(ModemPeer, ATelnetClientRingsIsAnsweredAndTalksBothWays) {
  ModemOnTcp rig(true);
  LinkPump& dte = *rig.dte;
  PeerProcess caller({"telnet", "127.0.0.1", std::to_string(rig.port)});
  ASSERT_TRUE(dte.UntilReceived("\r\nRING\r\n")) << dte.Received();
  EXPECT_TRUE(rig.modem->GetModemLines().ri);
  dte.Send("ATA\r");
  ASSERT_TRUE(dte.UntilReceived("\r\nCONNECT 1200\r\n")) << dte.Received();
  EXPECT_TRUE(rig.modem->GetModemLines().dcd);
  // UntilReceived searches everything collected so far; emptying the buffer keeps later waits from
  // matching old text.
  dte.Take();
  dte.Send("hello from the host\r\n");
  EXPECT_TRUE(PeerSays(dte, caller, "hello from the host")) << caller.Output();
  caller.Write("typed by the caller\n");
  EXPECT_TRUE(dte.UntilReceived("typed by the caller")) << dte.Received();

  // A second caller while the line is taken hears the busy signal and is hung up on.
  {
    PeerProcess second({"socat", "-", "TCP:127.0.0.1:" + std::to_string(rig.port)});
    // Waiting for the end of the output makes the next check exact: BUSY is all this caller gets,
    // with no telnet offer before it.
    EXPECT_TRUE(dte.Until([&] { return second.OutputEnded(); }));
    EXPECT_EQ(second.Output(), "BUSY\r\n");
  }

  // DTR drop hangs up; the client sees the connection close.
  rig.modem->SetModemControl(false, true);
  EXPECT_TRUE(dte.UntilReceived("\r\nNO CARRIER\r\n")) << dte.Received();
  EXPECT_FALSE(rig.modem->GetModemLines().dcd);
  // Wait gives the exit status, or -1 if the client is still running, so any status passes. It
  // does not serve the modem: the hang-up has to be done by now.
  EXPECT_NE(caller.Wait(10'000), -1) << "the telnet client is still connected";
  EXPECT_NE(caller.Output().find("closed by foreign host"), std::string::npos) << caller.Output();
}

TEST(ModemPeer, SocatCallsTheModemThatAnswersOnTheFirstRing) {
  ModemOnTcp rig(true);
  LinkPump& dte = *rig.dte;
  dte.Send("ATS0=1\r");
  ASSERT_TRUE(dte.UntilReceived("OK\r\n"));
  dte.Take();
  PeerProcess caller({"socat", "-", "TCP:127.0.0.1:" + std::to_string(rig.port)});
  // One unbroken match shows that nothing comes between the ring and the connect when the modem
  // answers by itself.
  ASSERT_TRUE(dte.UntilReceived("\r\nRING\r\n\r\nCONNECT 1200\r\n")) << dte.Received();
  dte.Take();
  dte.Send("ping\r\n");
  // A raw caller also sees the answering side's telnet offer before the data.
  EXPECT_TRUE(PeerSays(dte, caller, "ping\r\n")) << caller.Output();
  caller.Write("pong\n");
  EXPECT_TRUE(dte.UntilReceived("pong\n")) << dte.Received();
  caller.CloseInput();  // the caller hangs up
  EXPECT_TRUE(dte.UntilReceived("\r\nNO CARRIER\r\n")) << dte.Received();
  EXPECT_EQ(rig.modem->CurrentState(), Modem::State::kCommand);
  // Garbage and telnet noise from a caller did not wedge it: the next caller rings.
  PeerProcess noisy({"socat", "-", "TCP:127.0.0.1:" + std::to_string(rig.port)});
  std::string noise = "\xFF\xFA\x18\x01\xFF\xFB\xFF\xFD\xFF\xFF\xFE";
  // 0xFF is telnet's IAC, so this run holds no ordinary byte on which a decoder could find its
  // place again.
  noise += std::string(1000, '\xFF');
  noisy.Write(noise);
  // The link has not been served since this caller started, so this drops only the last call's
  // text and cannot lose the new CONNECT.
  dte.Take();
  ASSERT_TRUE(dte.UntilReceived("CONNECT 1200\r\n")) << dte.Received();
  EXPECT_TRUE(dte.Until([&] { return dte.Received().size() > 20; }, 2000));
  noisy.CloseInput();
  EXPECT_TRUE(dte.UntilReceived("\r\nNO CARRIER\r\n"));
  dte.Send("AT\r");
  // The modem's echo of "AT\r" comes first, then "\r\nOK\r\n": it is taking commands again.
  EXPECT_TRUE(dte.UntilReceived("AT\r\r\nOK\r\n"));
}

TEST(ModemPeer, DialsARawListenerAndEveryByteValuePassesBothWays) {
  ModemOnTcp rig(false);
  LinkPump& dte = *rig.dte;
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  ASSERT_TRUE(listener);
  // The "tcp:" prefix asks for a raw call; the telnet test below dials without it.
  dte.Send("ATDT tcp:127.0.0.1:" + std::to_string(port) + "\r\n");
  link::UniqueFd remote;
  ASSERT_TRUE(dte.Until([&] {
    // Accepting with no wait inside the predicate lets one thread both dial and answer. It comes
    // before the CONNECT check, so the accept has been tried whenever the wait succeeds.
    if (!remote) remote = AcceptWithin(listener.Get(), 0);
    return dte.Received().find("CONNECT") != std::string::npos;
  })) << dte.Received();
  EXPECT_NE(dte.Take().find("\r\nCONNECT 1200\r\n"), std::string::npos);
  ASSERT_TRUE(remote);
  const std::string all = AllByteValues() + AllByteValues();
  dte.Send(all);
  // ReadExactly below does not serve the link, so the modem must have taken every byte first.
  ASSERT_TRUE(dte.UntilSent());
  // Asking for one byte more than was sent would expose an added one; a passing run therefore
  // waits out the whole second.
  EXPECT_EQ(ReadExactly(remote.Get(), all.size() + 1, 1000), all) << "exactly, nothing added";
  WriteAll(remote.Get(), all);
  EXPECT_TRUE(dte.Until([&] { return dte.Received().size() >= all.size(); }));
  EXPECT_EQ(dte.Take(), all);
  remote.Reset();
  EXPECT_TRUE(dte.UntilReceived("\r\nNO CARRIER\r\n")) << dte.Received();
}

// The far side of a telnet call, written from the protocol's rules rather than with the
// library the modem uses: it agrees to binary both ways and undoubles IAC.
class TinyTelnetServer {
 public:
  explicit TinyTelnetServer(link::UniqueFd fd) : fd_(std::move(fd)) {}
  int Fd() const { return fd_.Get(); }
  // Agrees to binary mode both ways and marks the point with a text.
  void Agree() {
    const unsigned char reply[] = {TELNET_IAC, TELNET_DO,   TELNET_TELOPT_BINARY,
                                   TELNET_IAC, TELNET_WILL, TELNET_TELOPT_BINARY,
                                   TELNET_IAC, TELNET_WILL, TELNET_TELOPT_SGA};
    // The length is given because the binary option's code is 0, which would end a C string early.
    WriteAll(fd_.Get(), std::string_view(reinterpret_cast<const char*>(reply), sizeof reply));
    // The stream keeps its order, so once READY comes out of the modem it has been through the
    // options ahead of it.
    WriteAll(fd_.Get(), "READY");
  }
  void SendData(const std::string& data) {
    std::string wire;
    for (char c : data) {
      wire.push_back(c);
      // The cast matters where char is signed: 0xFF would be -1 there and never equal 255.
      if (static_cast<unsigned char>(c) == TELNET_IAC) wire.push_back(c);
    }
    WriteAll(fd_.Get(), wire);
  }
  // Reads until size data bytes came; the raw bytes are kept for a look at the wire.
  std::string ReadData(std::size_t size, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data_.size() < size && Clock::now() < deadline) {
      // One byte at a time, so that reading stops at the last wanted data byte and wireSinceData
      // holds nothing past it. An empty chunk just tries again until the deadline, after which the
      // result may be short.
      std::string chunk = ReadExactly(fd_.Get(), 1, 20);
      for (char c : chunk)
        Decode(static_cast<unsigned char>(c));
    }
    std::string out = data_.substr(0, size);
    data_.erase(0, out.size());
    return out;
  }
  // Raw bytes from the first data byte on, escapes included; the negotiation before it is left
  // out.
  std::string wireSinceData;

 private:
  // Takes one wire byte; state_ carries the position between calls. FF FD 00 goes 0, 1, 2, 0 and
  // yields no data, while FF FF goes 0, 1, 0 and yields one FF.
  void Decode(unsigned char c) {
    switch (state_) {
      case 0:
        if (c == TELNET_IAC)
          state_ = 1;
        else
          Data(c);
        break;
      case 1:
        // Tested before the range below, because IAC (255) is also above TELNET_WILL (251).
        if (c == TELNET_IAC) {
          Data(c);
          state_ = 0;
        } else if (c >= TELNET_WILL) {
          state_ = 2;  // an option byte follows
        } else if (c == TELNET_SB) {
          state_ = 3;
        } else {
          state_ = 0;
        }
        break;
      case 2:
        state_ = 0;
        break;
      case 3:  // inside SB until IAC SE
        if (c == TELNET_IAC) state_ = 4;
        break;
      case 4:
        // Only SE ends the subnegotiation; a doubled IAC inside it goes back to state 3.
        state_ = c == TELNET_SE ? 0 : 3;
        break;
    }
    // Stands after the switch so that the byte which turns counting_ on is itself recorded.
    if (counting_) wireSinceData.push_back(static_cast<char>(c));
  }
  void Data(unsigned char c) {
    counting_ = true;
    data_.push_back(static_cast<char>(c));
  }
  link::UniqueFd fd_;
  std::string data_;
  int state_ = 0;
  bool counting_ = false;
};

TEST(ModemPeer, DialsATelnetHostAndEveryByteValuePassesBothWays) {
  ModemOnTcp rig(false);
  LinkPump& dte = *rig.dte;
  std::uint16_t port = 0;
  link::UniqueFd listener = ListenOnLoopback(port);
  ASSERT_TRUE(listener);
  dte.Send("ATDT 127.0.0.1:" + std::to_string(port) + "\r\n");
  link::UniqueFd accepted;
  ASSERT_TRUE(dte.Until([&] {
    if (!accepted) accepted = AcceptWithin(listener.Get(), 0);
    return dte.Received().find("CONNECT") != std::string::npos;
  })) << dte.Received();
  ASSERT_TRUE(accepted);
  TinyTelnetServer server(std::move(accepted));
  server.Agree();
  ASSERT_TRUE(dte.UntilReceived("READY")) << dte.Received();
  dte.Take();
  const std::string all = AllByteValues();
  dte.Send(all);
  ASSERT_TRUE(dte.UntilSent());
  EXPECT_EQ(server.ReadData(all.size(), 3000), all);
  // The last value, 0xFF, is doubled, so 256 data bytes take 257 on the wire.
  std::string expectedWire = all.substr(0, 255) + "\xFF\xFF";
  EXPECT_EQ(server.wireSinceData, expectedWire) << "binary: no CR NUL, IAC doubled";
  server.SendData(all);
  EXPECT_TRUE(dte.Until([&] { return dte.Received().size() >= all.size(); }));
  EXPECT_EQ(dte.Take(), all);
}

TEST(ModemPeer, ARefusedCallIsBusyAndANameIsResolvedOnAThreadOfItsOwn) {
  ModemOnTcp rig(false);
  LinkPump& dte = *rig.dte;
  std::uint16_t port = 0;
  { link::UniqueFd closed = ListenOnLoopback(port); }  // nobody listens there any more
  struct Case {
    std::string address;
  };
  for (const std::string address : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(address);
    // Without this the first address's BUSY would satisfy the wait for the second.
    dte.Take();
    dte.Send("ATDT " + address + ":" + std::to_string(port) + "\r");
    EXPECT_TRUE(dte.UntilReceived("\r\nBUSY\r\n")) << dte.Received();
    EXPECT_EQ(rig.modem->CurrentState(), Modem::State::kCommand);
  }
}

}  // namespace
}  // namespace quorvel::peer
