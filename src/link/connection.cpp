#include "link/connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

namespace quorvel::link {

long SocketConnection::RawRead(std::uint8_t* buffer, std::size_t max) {
  // max is tested here because recv of zero bytes may return 0, which would pass for a remote that
  // has closed.
  if (!open_ || max == 0) return -1;
  ssize_t n = recv(fd_.Get(), buffer, max, MSG_DONTWAIT);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
  MarkClosed();
  return 0;
}

long SocketConnection::RawWrite(const std::uint8_t* data, std::size_t size) {
  if (!open_) return 0;
  // MSG_NOSIGNAL: a remote that has gone must not end the program with SIGPIPE.
  ssize_t n = send(fd_.Get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
  MarkClosed();
  return 0;
}

void SocketConnection::MarkClosed() {
  open_ = false;
}

std::size_t SocketConnection::Read(std::uint8_t* buffer, std::size_t max) {
  long n = RawRead(buffer, max);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t SocketConnection::Write(const std::uint8_t* data, std::size_t size) {
  // A closed connection claims to take everything, so that a caller's queue drains instead of
  // waiting for room.
  if (!open_) return size;
  long n = RawWrite(data, size);
  if (!open_) return size;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool SocketConnection::RemoteClosed() const {
  if (!open_) return true;
  pollfd p{fd_.Get(), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool SocketConnection::OutputDrained() const {
  if (!open_) return true;  // nobody left to send it to
  if (HasPendingOutput()) return false;
  int unsent = 0;
  return ioctl(fd_.Get(), SIOCOUTQ, &unsent) != 0 || unsent == 0;
}

void SocketConnection::AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const {
  if (!open_) return;
  short events = static_cast<short>((mayRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
  // An entry with no events would still wake poll on a hang-up or error, so none is added.
  if (events) fds.push_back({fd_.Get(), events, 0});
}

}  // namespace quorvel::link
