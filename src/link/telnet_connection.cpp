/*
 * Runs a socket's traffic through the telnet codec: received bytes are decoded into the caller's
 * buffer, and data to send is encoded into the codec's outbound buffer, which Flush drains as far
 * as the socket accepts. Reading can add protocol answers to that same buffer, so both Read and
 * Write flush it first and hold back while it is full.
 */
#include "link/telnet_connection.h"

#include <cstring>

namespace quorvel::link {

TelnetConnection::TelnetConnection(UniqueFd fd, TelnetCodec::Role role)
    : SocketConnection(std::move(fd)), codec_(role) {
  codec_.Start();
  Flush();
}

std::size_t TelnetConnection::Read(std::uint8_t* buffer, std::size_t max) {
  Flush();
  if (codec_.Outbound().size() >= kOutboundLimit) return 0;  // answers first
  std::size_t got = 0;
  std::uint8_t raw[4096];
  // Protocol bytes shrink to nothing, so a read may bring no data although bytes came.
  while (got == 0 && Open()) {
    // Capping by max as well as by raw's size keeps the decoded data within the caller's buffer.
    long n = RawRead(raw, std::min(max, sizeof raw));
    if (n <= 0) break;
    decoded_.clear();
    codec_.Receive(raw, static_cast<std::size_t>(n), decoded_);
    std::memcpy(buffer, decoded_.data(), decoded_.size());  // never more than came in
    got = decoded_.size();
    Flush();
    if (codec_.Outbound().size() >= kOutboundLimit) break;
  }
  return got;
}

std::size_t TelnetConnection::Write(const std::uint8_t* data, std::size_t size) {
  if (!Open()) return size;
  Flush();
  if (codec_.Outbound().size() >= kOutboundLimit) return 0;
  // Takes at most 65536 bytes a call, so 100000 offered leaves 34464 for the caller to offer
  // again.
  std::size_t take = std::min(size, kOutboundLimit);
  codec_.Send(data, take);
  Flush();
  return take;
}

void TelnetConnection::Flush() {
  std::string& out = codec_.Outbound();
  while (!out.empty() && Open()) {
    long n = RawWrite(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    if (n <= 0) break;
    out.erase(0, static_cast<std::size_t>(n));
  }
  // Output for a closed connection can never leave, and would otherwise keep counting as pending.
  if (!Open()) out.clear();
}

bool TelnetConnection::HasPendingOutput() const {
  return codec_.OutboundSize() > 0;
}

void TelnetConnection::SendBreak() {
  codec_.SendBreak();
  Flush();
}

void TelnetConnection::AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const {
  const bool readable = mayRead && codec_.OutboundSize() < kOutboundLimit;
  SocketConnection::AddPollFds(fds, readable, wantWrite || HasPendingOutput());
}

}  // namespace quorvel::link
