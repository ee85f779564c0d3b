// A TCP connection that speaks telnet (see TelnetCodec), with a bounded buffer of its own
// for what the protocol has to send: a remote that floods us with negotiations is simply
// not read while our answers cannot go out.
#pragma once

#include <string>

#include "link/connection.h"
#include "link/telnet_codec.h"

namespace quorvel::link {

class TelnetConnection final : public SocketConnection {
 public:
  static constexpr std::size_t kOutboundLimit = 64 * 1024;

  TelnetConnection(UniqueFd fd, TelnetCodec::Role role);
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  void Flush() override;
  bool HasPendingOutput() const override;
  void SendBreak() override;
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override;

 private:
  TelnetCodec codec_;
  std::string decoded_;
};

}  // namespace quorvel::link
