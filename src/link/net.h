// Sockets for the links and the modem: addresses written as HOST:PORT, name resolution,
// connecting without blocking the program, and listening for callers.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::link {

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct HostPort {
  std::string host;  // a name, an IPv4 address or an IPv6 address (without brackets)
  std::uint16_t port = 0;
  std::string Text() const;  // "host:port", "[v6]:port"
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// "HOST:PORT" or "[V6ADDRESS]:PORT"; when defaultPort is not 0 the port may be left out.
// A port is a decimal number 1..65535. On failure, why says what is wrong.
std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t defaultPort,
                                      std::string& why);

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string Text() const;
};

// Blocking name resolution (start-up, or the modem's resolver thread). passive: for bind.
std::vector<SocketAddress> Resolve(const HostPort& address, bool passive, std::string& error);
// The address when host is a numeric IPv4 or IPv6 address, without asking a resolver.
std::optional<SocketAddress> NumericAddress(const HostPort& address);

// Starts a connection without blocking: the descriptor becomes writable when it is decided
// (ConnectResult then tells how). Returns an empty descriptor and sets error on failure.
UniqueFd StartConnect(const SocketAddress& address, int& error);
// 0 once connected, else the errno value of the failure (EINPROGRESS while undecided).
int ConnectResult(int fd);
// Resolves and connects, waiting at most timeoutMs (used before the program starts).
UniqueFd ConnectNow(const HostPort& address, int timeoutMs, std::string& error);
// Sets the options every data socket gets (no Nagle delay, non-blocking).
void PrepareDataSocket(int fd);

// A listening TCP socket that hands out callers without blocking.
class Listener {
 public:
  static std::optional<Listener> Open(const HostPort& address, std::string& error);
  int Fd() const { return fd_.Get(); }
  std::uint16_t Port() const { return port_; }
  const std::string& Text() const { return text_; }
  // The next caller, or an empty descriptor when none waits.
  UniqueFd Accept(std::string* peer = nullptr);

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  std::string text_;
};

std::string ErrorText(int error);

}  // namespace quorvel::link
