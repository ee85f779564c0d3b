// The exchange over TCP: a dial resolves the host on a thread of its own (a name server
// that does not answer must not hold the program), then connects without blocking,
// address after address; a refusal is a busy line. Callers come in on a listening socket
// when one is given: the first rings, the others hear BUSY and are hung up on. Answered
// calls speak telnet.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/modem/exchange.h"
#include "link/net.h"

namespace quorvel::link::modem {

class TcpExchange final : public Exchange {
 public:
  static constexpr const char* kBusySignal = "BUSY\r\n";

  // listen: where callers come in; none: nobody can call.
  static std::unique_ptr<TcpExchange> Create(const std::optional<HostPort>& listen,
                                             std::string& error);
  ~TcpExchange() override;

  void Dial(const DialTarget& target) override;
  CallProgress Progress() const override { return progress_; }
  std::unique_ptr<Connection> TakeConnection() override;
  void Abandon() override;
  void SetLineFree(bool free) override;
  bool Ringing() const override { return static_cast<bool>(ringing_); }
  std::unique_ptr<Connection> Answer() override;
  void AddPollFds(std::vector<pollfd>& fds) const override;
  void Service() override;

  std::uint16_t ListeningPort() const { return listener_ ? listener_->Port() : 0; }

 private:
  struct Resolution;
  TcpExchange() = default;
  void TryNextAddress();
  static void BusySignal(UniqueFd caller);

  std::optional<Listener> listener_;
  bool lineFree_ = true;
  UniqueFd ringing_;

  CallProgress progress_ = CallProgress::kIdle;
  DialTarget target_;
  std::shared_ptr<Resolution> resolution_;
  std::vector<SocketAddress> addresses_;
  std::size_t nextAddress_ = 0;
  bool refused_ = false;
  UniqueFd connecting_;
  std::unique_ptr<Connection> connected_;
};

}  // namespace quorvel::link::modem
