// A TCP connection behind the port, raw or speaking telnet: made once at start-up to
// HOST:PORT, or taken from one caller at a time on a listening address (a caller who comes
// while another is connected is turned away). DCD is on while a connection is open; DTR
// is not looked at. Once the remote has closed, DCD stays off and what is sent is dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/connection.h"
#include "link/net.h"
#include "link/virtual_link.h"

namespace quorvel::link {

enum class Protocol { kRaw, kTelnet };

class TcpLink final : public VirtualLink {
 public:
  static constexpr int kConnectTimeoutMs = 10'000;

  static std::unique_ptr<TcpLink> Connect(const HostPort& address, Protocol protocol,
                                          std::string& error);
  static std::unique_ptr<TcpLink> Listen(const HostPort& address, Protocol protocol,
                                         std::string& error);

  std::string Name() const override { return name_; }
  int ReadFd() const override;
  int WriteFd() const override;
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override;
  void Service() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  void SetModemControl(bool, bool) override {}
  pc::ModemLines GetModemLines() override;
  void SetBreak(bool on) override;

  // The port a listening link was given (tests listen on port 0).
  std::uint16_t ListeningPort() const { return listener_ ? listener_->Port() : 0; }
  bool Connected() const { return connection_ && connection_->Open(); }

 private:
  TcpLink(std::string name, Protocol protocol) : name_(std::move(name)), protocol_(protocol) {}
  std::unique_ptr<Connection> Wrap(UniqueFd fd, bool answering) const;

  std::string name_;
  Protocol protocol_;
  std::optional<Listener> listener_;
  std::unique_ptr<Connection> connection_;
  bool breakOn_ = false;
};

std::unique_ptr<Connection> MakeConnection(UniqueFd fd, Protocol protocol, bool answering);

}  // namespace quorvel::link
