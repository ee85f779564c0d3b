/*
 * Places a call as a non-blocking TCP connection and takes callers from a listening socket. Dial
 * starts a name lookup on a detached thread, or connects at once to a numeric address; later
 * Service calls move the dial on until progress_ leaves kDialling, and TakeConnection then hands
 * over what was connected. AddPollFds lists the descriptors whose readiness means Service has
 * work. Incoming calls have their own state, ringing_ and lineFree_, which a dial does not touch.
 */
#include "link/modem/tcp_exchange.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "link/tcp_link.h"

namespace quorvel::link::modem {

// Shared with the resolver thread, which may outlive the dial (and the exchange): whoever
// lets go last frees it.
struct TcpExchange::Resolution {
  std::mutex mutex;
  bool done = false;
  std::vector<SocketAddress> addresses;
  UniqueFd wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

std::unique_ptr<TcpExchange> TcpExchange::Create(const std::optional<HostPort>& listen,
                                                 std::string& error) {
  std::unique_ptr<TcpExchange> exchange(new TcpExchange);
  if (listen) {
    exchange->listener_ = Listener::Open(*listen, error);
    if (!exchange->listener_) return nullptr;
  }
  return exchange;
}

TcpExchange::~TcpExchange() = default;

void TcpExchange::Dial(const DialTarget& target) {
  Abandon();
  target_ = target;
  progress_ = CallProgress::kDialling;
  if (std::optional<SocketAddress> numeric = NumericAddress(target.address)) {
    addresses_ = {*numeric};
    TryNextAddress();
    return;
  }
  auto resolution = std::make_shared<Resolution>();
  resolution_ = resolution;
  // The thread gets copies of the address and the shared pointer: target is the caller's
  // reference, and this object may be gone before Resolve returns.
  std::thread([resolution, address = target.address] {
    std::string error;
    std::vector<SocketAddress> found = Resolve(address, false, error);
    {
      std::lock_guard lock(resolution->mutex);
      resolution->addresses = std::move(found);
      resolution->done = true;
    }
    // Nothing reads the counter back, so poll keeps reporting the eventfd until Service or Abandon
    // drops resolution_.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(resolution->wake.Get(), &one, sizeof one);
  }).detach();
}

void TcpExchange::TryNextAddress() {
  connecting_.Reset();
  while (nextAddress_ < addresses_.size()) {
    int error = 0;
    UniqueFd fd = StartConnect(addresses_[nextAddress_++], error);
    if (fd) {
      connecting_ = std::move(fd);
      return;
    }
    if (error == ECONNREFUSED) refused_ = true;
  }
  // One refusal among the addresses is enough: with the first refused and the second unreachable
  // the call ends as kBusy. An empty list from a failed lookup ends as kNoCarrier.
  progress_ = refused_ ? CallProgress::kBusy : CallProgress::kNoCarrier;
}

std::unique_ptr<Connection> TcpExchange::TakeConnection() {
  std::unique_ptr<Connection> c = std::move(connected_);
  progress_ = CallProgress::kIdle;
  return c;
}

void TcpExchange::Abandon() {
  resolution_.reset();
  connecting_.Reset();
  connected_.reset();
  addresses_.clear();
  nextAddress_ = 0;
  refused_ = false;
  progress_ = CallProgress::kIdle;
}

void TcpExchange::SetLineFree(bool free) {
  lineFree_ = free;
  // The move empties ringing_, so Ringing() turns false, and the socket closes when BusySignal's
  // parameter goes.
  if (!free && ringing_) BusySignal(std::move(ringing_));
}

std::unique_ptr<Connection> TcpExchange::Answer() {
  if (!ringing_) return nullptr;
  return MakeConnection(std::move(ringing_), Protocol::kTelnet, true);
}

void TcpExchange::BusySignal(UniqueFd caller) {
  [[maybe_unused]] ssize_t n =
      send(caller.Get(), kBusySignal, std::strlen(kBusySignal), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void TcpExchange::AddPollFds(std::vector<pollfd>& fds) const {
  if (listener_) fds.push_back({listener_->Fd(), POLLIN, 0});
  if (ringing_) fds.push_back({ringing_.Get(), POLLRDHUP, 0});
  if (resolution_) fds.push_back({resolution_->wake.Get(), POLLIN, 0});
  if (connecting_) fds.push_back({connecting_.Get(), POLLOUT, 0});
}

void TcpExchange::Service() {
  if (listener_) {
    while (UniqueFd caller = listener_->Accept()) {
      if (lineFree_ && !ringing_) {
        ringing_ = std::move(caller);
      } else {
        BusySignal(std::move(caller));
      }
    }
  }
  if (ringing_) {  // a caller who hangs up before the answer
    pollfd p{ringing_.Get(), POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) ringing_.Reset();
  }
  if (progress_ != CallProgress::kDialling) return;
  if (resolution_) {
    std::lock_guard lock(resolution_->mutex);
    if (!resolution_->done) return;
    addresses_ = std::move(resolution_->addresses);
  }
  // Tested again outside the locked block: the reset may free the Resolution, and its mutex must
  // not be destroyed while the guard still holds it.
  if (resolution_) {
    resolution_.reset();
    nextAddress_ = 0;
    TryNextAddress();
  }
  // TryNextAddress either puts a new socket in connecting_ or leaves it empty with progress_
  // settled, which ends the loop.
  while (connecting_) {
    int result = ConnectResult(connecting_.Get());
    if (result == EINPROGRESS) return;
    if (result == 0) {
      connected_ = MakeConnection(
          std::move(connecting_),
          target_.kind == DialTarget::Kind::kRawTcp ? Protocol::kRaw : Protocol::kTelnet, false);
      progress_ = CallProgress::kConnected;
      return;
    }
    if (result == ECONNREFUSED) refused_ = true;
    TryNextAddress();
  }
}

}  // namespace quorvel::link::modem
