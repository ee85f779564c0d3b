// One established TCP connection, raw or speaking telnet: what the tcp and telnet links and
// the modem's calls move their data through. Non-blocking throughout; in a pass
// over the port only.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/net.h"

namespace quorvel::link {

class Connection {
 public:
  virtual ~Connection() = default;

  // Takes up to max received data bytes; 0 when nothing waits (or the connection closed).
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
  // Offers data to send; returns how many bytes were taken (all of them once closed).
  virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;
  // Writes what waits in the connection's own buffer.
  virtual void Flush() {}
  virtual bool HasPendingOutput() const { return false; }
  // Everything written has left for the remote: nothing in our buffer, nothing in the
  // kernel's that the remote has not acknowledged.
  virtual bool OutputDrained() const { return !HasPendingOutput(); }
  // A break signal, where the protocol has one.
  virtual void SendBreak() {}
  // False once the remote has closed or the connection has failed.
  virtual bool Open() const = 0;
  // The remote has closed its side, even while data from it still waits unread.
  virtual bool RemoteClosed() const = 0;
  virtual int Fd() const = 0;
  // What the waits poll for: data (mayRead), room to write, the remote closing.
  virtual void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const = 0;
};

// A raw TCP connection: the bytes as they are.
class SocketConnection : public Connection {
 public:
  explicit SocketConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  bool Open() const override { return open_; }
  bool RemoteClosed() const override;
  bool OutputDrained() const override;
  int Fd() const override { return fd_.Get(); }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override;

 protected:
  // The socket calls themselves: -1 means nothing now, 0 the connection is gone.
  long RawRead(std::uint8_t* buffer, std::size_t max);
  long RawWrite(const std::uint8_t* data, std::size_t size);
  void MarkClosed();

 private:
  UniqueFd fd_;
  bool open_ = true;
};

}  // namespace quorvel::link
