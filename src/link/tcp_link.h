// A TCP connection behind the port, raw or speaking telnet: made at start-up to HOST:PORT,
// or taken from one caller at a time on a listening address (a caller who comes while
// another is connected is turned away). DCD is on while a connection is open. Once the
// remote has closed, DCD is off and what is sent is dropped, until a connection to HOST:PORT
// is made again at the next DTR raise or settings change, as a device is opened again; the
// attempt runs beside the program's work (no wait for a name server or a silent host).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/connection.h"
#include "link/net.h"
#include "link/virtual_link.h"

namespace quorvel::link {

namespace modem {
class TcpExchange;
}

enum class Protocol { kRaw, kTelnet };

class TcpLink final : public VirtualLink {
 public:
  static constexpr int kConnectTimeoutMs = 10'000;

  static std::unique_ptr<TcpLink> Connect(const HostPort& address, Protocol protocol,
                                          std::string& error);
  static std::unique_ptr<TcpLink> Listen(const HostPort& address, Protocol protocol,
                                         std::string& error);
  ~TcpLink() override;

  std::string Name() const override { return name_; }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override;
  void Service() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  bool OutputDrained() const override { return !connection_ || connection_->OutputDrained(); }
  void SetModemControl(bool dtr, bool rts) override;
  void ApplyLineSettings(const pc::LineSettings& settings) override;
  int TimerMs() const override;
  pc::ModemLines GetModemLines() override;
  void SetBreak(bool on) override;
  // DCD is the connection; DSR and CTS are tied on; a DTR raise only calls again; telnet
  // alone carries a break (IAC BRK).
  pc::CarriedLines Carried() const override {
    return {true, false, false, false, false, false, protocol_ == Protocol::kTelnet};
  }
  std::vector<std::string> TakeNotices() override;

  // The port a listening link was given (tests listen on port 0).
  std::uint16_t ListeningPort() const { return listener_ ? listener_->Port() : 0; }
  bool Connected() const { return connection_ && connection_->Open(); }
  bool Reconnecting() const { return static_cast<bool>(redial_); }

 private:
  TcpLink(std::string name, Protocol protocol);
  std::unique_ptr<Connection> Wrap(UniqueFd fd, bool answering) const;
  // A link that connects out and has lost its connection starts a new one.
  void Reconnect();
  void ServiceReconnect();
  static std::uint64_t NowMs();

  std::string name_;
  Protocol protocol_;
  std::optional<HostPort> remote_;  // where a connecting link connects to
  std::optional<Listener> listener_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<modem::TcpExchange> redial_;  // a connection being made again
  std::uint64_t redialDeadlineMs_ = 0;
  bool dtr_ = false;
  bool breakOn_ = false;
  std::vector<std::string> notices_;
};

std::unique_ptr<Connection> MakeConnection(UniqueFd fd, Protocol protocol, bool answering);

}  // namespace quorvel::link
