/*
 * Turns HOST:PORT text into non-blocking TCP sockets. ParseHostPort checks the text, Resolve makes
 * a list of addresses from it, and ConnectNow and Listener::Open try that list in order until one
 * address works. A caller that must not wait uses StartConnect, polls the descriptor for POLLOUT
 * and then asks ConnectResult; ConnectNow runs the same steps with a wait of its own. Descriptors
 * travel in a UniqueFd, so an attempt that fails closes its socket by leaving scope.
 */
#include "link/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace quorvel::link {

// The other object gives its descriptor up before Reset closes the one held here, so no descriptor
// has two owners.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

// From here on the caller must close the descriptor; the destructor no longer will.
int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Takes ownership of fd. It must not be the descriptor already held, which would be closed and
// then kept.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// A host with a colon gets brackets, so that "::1" and port 80 give "[::1]:80", which
// ParseHostPort can read back.
std::string HostPort::Text() const {
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return text + ":" + std::to_string(port);
}

// Cuts the text into host and port text by one of two forms, then puts both through the same
// checks. No name is looked up here, so a host that passes may still not resolve.
std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t defaultPort,
                                      std::string& why) {
  HostPort result;
  std::string_view portText;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      why = "an IPv6 address in [ ] lacks its ]";
      return std::nullopt;
    }
    // In "[::1]:23" the ] is at index 4, so the host is the 3 characters from index 1.
    result.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        why = "expected :PORT after the ]";
        return std::nullopt;
      }
      portText = rest.substr(1);
      hasPort = true;
    }
  } else {
    std::size_t colon = text.rfind(':');
    // The first and last colon differ when there are two or more; in "::1" nothing would tell the
    // address from a port.
    if (colon != std::string_view::npos && text.find(':') != colon) {
      why = "an IPv6 address must be written in [ ]";
      return std::nullopt;
    }
    if (colon == std::string_view::npos) {
      result.host = std::string(text);
    } else {
      result.host = std::string(text.substr(0, colon));
      portText = text.substr(colon + 1);
      hasPort = true;
    }
  }
  if (result.host.empty()) {
    why = "the host is missing";
    return std::nullopt;
  }
  // A colon can reach this loop only from the bracketed form; '%' lets a zone through, as in
  // fe80::1%eth0.
  for (char c : result.host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok) {
      why = "the host holds a character that no host name has";
      return std::nullopt;
    }
  }
  if (result.host.size() > 253) {
    why = "the host name is longer than 253 characters";
    return std::nullopt;
  }
  // "host:" counts as having a port, an empty one, so it is refused below even when there is a
  // default.
  if (!hasPort) {
    if (defaultPort == 0) {
      why = "the :PORT is missing";
      return std::nullopt;
    }
    result.port = defaultPort;
    return result;
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // from_chars stops at the first character that is no digit, so "80x" yields 80 but ends early
  // and is refused. 70000 fits the unsigned value and fails the range check, before the cast could
  // cut it down.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      value < 1 || value > 65535) {
    why = "the port must be a number from 1 to 65535";
    return std::nullopt;
  }
  result.port = static_cast<std::uint16_t>(value);
  return result;
}

// An address of neither family, such as one never filled in, comes out as "[?]:0".
std::string SocketAddress::Text() const {
  char host[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (storage.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (storage.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  std::string text = "[";
  text += host;
  text += "]:";
  text += std::to_string(port);
  return text;
}

// An empty result means failure, with error set. Asking for SOCK_STREAM keeps an address from
// being listed again for other socket types.
std::vector<SocketAddress> Resolve(const HostPort& address, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  std::string port = std::to_string(address.port);
  int rc = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &list);
  std::vector<SocketAddress> result;
  if (rc != 0) {
    error = address.host + " does not resolve (" + gai_strerror(rc) + ")";
    return result;
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    // The bytes are copied because freeaddrinfo below releases the whole list.
    std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
    s.length = a->ai_addrlen;
    result.push_back(s);
  }
  freeaddrinfo(list);
  if (result.empty()) error = address.host + " has no address";
  return result;
}

std::optional<SocketAddress> NumericAddress(const HostPort& address) {
  SocketAddress s;
  auto* in = reinterpret_cast<sockaddr_in*>(&s.storage);
  if (inet_pton(AF_INET, address.host.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    s.length = sizeof(sockaddr_in);
    return s;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&s.storage);
  if (inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    s.length = sizeof(sockaddr_in6);
    return s;
  }
  return std::nullopt;
}

void PrepareDataSocket(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // F_SETFL replaces the status flags, so the present ones are read first and kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A descriptor in return means only that the attempt has begun: EINPROGRESS counts as success
// here, and error is then 0.
UniqueFd StartConnect(const SocketAddress& address, int& error) {
  UniqueFd fd(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = errno;
    return {};
  }
  PrepareDataSocket(fd.Get());
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
      errno != EINPROGRESS) {
    // errno is saved before fd's destructor closes the socket, since close may change it.
    error = errno;
    return {};
  }
  error = 0;
  return fd;
}

int ConnectResult(int fd) {
  pollfd p{fd, POLLOUT, 0};
  // An undecided socket has no pending error either, so without this check SO_ERROR would read 0
  // and pass for connected.
  if (poll(&p, 1, 0) <= 0) return EINPROGRESS;
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it: keep the answer, as a second call after a failure may not
  // repeat it.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

UniqueFd ConnectNow(const HostPort& address, int timeoutMs, std::string& error) {
  std::vector<SocketAddress> addresses = Resolve(address, false, error);
  if (addresses.empty()) return {};
  // One deadline covers all the addresses. With 5000 ms, a first address that stays silent uses it
  // all up, and the later ones get a single look each without waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int last = ETIMEDOUT;
  for (const SocketAddress& a : addresses) {
    int startError = 0;
    UniqueFd fd = StartConnect(a, startError);
    if (!fd) {
      last = startError;
      continue;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p{fd.Get(), POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 0) break;
    }
    last = ConnectResult(fd.Get());
    if (last == 0) return fd;
    // The attempt is given up here and its socket closed at the end of the iteration, so "in
    // progress" would mislead in the message.
    if (last == EINPROGRESS) last = ETIMEDOUT;
  }
  error = "cannot connect to " + address.Text() + ": " + ErrorText(last);
  return {};
}

std::optional<Listener> Listener::Open(const HostPort& address, std::string& error) {
  std::vector<SocketAddress> addresses = Resolve(address, true, error);
  int last = 0;
  for (const SocketAddress& a : addresses) {
    UniqueFd fd(socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      last = errno;
      continue;
    }
    int one = 1;
    // Lets a restarted program bind its port again while old connections still sit in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
        listen(fd.Get(), 4) != 0) {
      last = errno;
      continue;
    }
    Listener l;
    SocketAddress bound;
    bound.length = sizeof bound.storage;
    // The kernel is asked for the address really bound: with port 0 it picks the port itself.
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length);
    l.text_ = bound.Text();
    l.port_ = bound.storage.ss_family == AF_INET
                  ? ntohs(reinterpret_cast<sockaddr_in*>(&bound.storage)->sin_port)
                  : ntohs(reinterpret_cast<sockaddr_in6*>(&bound.storage)->sin6_port);
    l.fd_ = std::move(fd);
    return l;
  }
  // With no addresses at all, Resolve has already written the reason, which must not be
  // overwritten.
  if (!addresses.empty()) error = "cannot listen on " + address.Text() + ": " + ErrorText(last);
  return std::nullopt;
}

UniqueFd Listener::Accept(std::string* peer) {
  SocketAddress from;
  // The length goes in as the room available and comes back as the size of the caller's address.
  from.length = sizeof from.storage;
  int fd = accept4(fd_.Get(), reinterpret_cast<sockaddr*>(&from.storage), &from.length,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return {};
  PrepareDataSocket(fd);
  if (peer) *peer = from.Text();
  return UniqueFd(fd);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

}  // namespace quorvel::link
