/*
 * Carries a port's bytes over one connection, which comes from Connect, from an accepted caller or
 * from a redial. Service moves things along: it drops a connection that has closed, advances a
 * redial, takes callers, then flushes. A link has either remote_ or listener_, and only one with
 * remote_ ever redials. A DTR raise or a settings change starts the redial, and ServiceReconnect
 * ends it with a connection or a notice saying why there is none.
 */
#include "link/tcp_link.h"

#include <chrono>
#include <vector>

#include "link/modem/tcp_exchange.h"
#include "link/telnet_connection.h"

namespace quorvel::link {

// answering only picks the telnet role; a raw connection has no roles and ignores it.
std::unique_ptr<Connection> MakeConnection(UniqueFd fd, Protocol protocol, bool answering) {
  if (protocol == Protocol::kTelnet)
    return std::make_unique<TelnetConnection>(
        std::move(fd), answering ? TelnetCodec::Role::kServer : TelnetCodec::Role::kClient);
  return std::make_unique<SocketConnection>(std::move(fd));
}

TcpLink::TcpLink(std::string name, Protocol protocol)
    : name_(std::move(name)), protocol_(protocol) {}

TcpLink::~TcpLink() = default;

std::unique_ptr<TcpLink> TcpLink::Connect(const HostPort& address, Protocol protocol,
                                          std::string& error) {
  UniqueFd fd = ConnectNow(address, kConnectTimeoutMs, error);
  if (!fd) return nullptr;
  std::string prefix = protocol == Protocol::kTelnet ? "telnet:" : "tcp:";
  std::unique_ptr<TcpLink> link(new TcpLink(prefix + address.Text(), protocol));
  link->remote_ = address;
  link->connection_ = MakeConnection(std::move(fd), protocol, false);
  return link;
}

std::unique_ptr<TcpLink> TcpLink::Listen(const HostPort& address, Protocol protocol,
                                         std::string& error) {
  std::optional<Listener> listener = Listener::Open(address, error);
  if (!listener) return nullptr;
  std::unique_ptr<TcpLink> link(new TcpLink("listen:" + listener->Text(), protocol));
  link->listener_ = std::move(listener);
  return link;
}

void TcpLink::AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const {
  // Still polled during a call, so that a further caller wakes the link and is turned away.
  if (listener_) fds.push_back({listener_->Fd(), POLLIN, 0});
  if (connection_) connection_->AddPollFds(fds, mayRead, wantWrite);
  if (redial_) redial_->AddPollFds(fds);
}

void TcpLink::Service() {
  // Must come before the accept loop: a caller already waiting when the last one hung up then gets
  // the line in this same pass.
  if (connection_ && !connection_->Open()) {
    connection_.reset();
    notices_.push_back(listener_ ? "the caller hung up"
                                 : "the remote closed the connection (DTR or a settings change "
                                   "connects again)");
  }
  ServiceReconnect();
  if (listener_) {
    while (UniqueFd caller = listener_->Accept()) {
      if (connection_) continue;  // one caller at a time: the others are hung up on
      connection_ = Wrap(std::move(caller), true);
    }
  }
  if (connection_) connection_->Flush();
}

std::unique_ptr<Connection> TcpLink::Wrap(UniqueFd fd, bool answering) const {
  return MakeConnection(std::move(fd), protocol_, answering);
}

std::size_t TcpLink::Read(std::uint8_t* buffer, std::size_t max) {
  if (!connection_) return 0;
  std::size_t n = connection_->Read(buffer, max);
  MaskBytes(buffer, n);
  return n;
}

std::size_t TcpLink::Write(const std::uint8_t* data, std::size_t size) {
  if (!connection_ || !connection_->Open()) return size;  // nobody there: the bytes vanish
  if (Mask() == 0xFF) return connection_->Write(data, size);
  // The caller's bytes are const, so they are masked in a copy of the same size; the count
  // returned still fits the caller's data.
  std::vector<std::uint8_t> masked(data, data + size);
  MaskBytes(masked.data(), masked.size());
  return connection_->Write(masked.data(), masked.size());
}

void TcpLink::SetModemControl(bool dtr, bool) {
  // Only the change from off to on counts: a call that changes RTS alone, with DTR already on,
  // dials nothing.
  const bool raised = dtr && !dtr_;
  dtr_ = dtr;
  if (raised) Reconnect();
}

void TcpLink::ApplyLineSettings(const pc::LineSettings& settings) {
  VirtualLink::ApplyLineSettings(settings);
  Reconnect();
}

void TcpLink::Reconnect() {
  // A redial under way is left alone, so repeated DTR raises neither restart it nor extend its
  // deadline.
  if (!remote_ || Connected() || redial_) return;
  std::string error;
  redial_ = modem::TcpExchange::Create(std::nullopt, error);
  if (!redial_) return;
  const modem::DialTarget target{protocol_ == Protocol::kTelnet ? modem::DialTarget::Kind::kTelnet
                                                                : modem::DialTarget::Kind::kRawTcp,
                                 *remote_};
  redial_->Dial(target);
  // Set before ServiceReconnect, which compares against it: with the initial 0, a call still
  // dialling would be given up at once.
  redialDeadlineMs_ = NowMs() + kConnectTimeoutMs;
  ServiceReconnect();  // a numeric address on this machine may connect at once
}

void TcpLink::ServiceReconnect() {
  if (!redial_) return;
  redial_->Service();
  switch (redial_->Progress()) {
    case modem::CallProgress::kConnected:
      connection_ = redial_->TakeConnection();
      notices_.push_back("connected again");
      break;
    case modem::CallProgress::kBusy:
      notices_.push_back("cannot connect again: refused");
      break;
    case modem::CallProgress::kNoCarrier:
    case modem::CallProgress::kIdle:
      notices_.push_back("cannot connect again: no way to " + remote_->Text());
      break;
    case modem::CallProgress::kDialling:
      // The one way out that keeps redial_ for the next pass; every other outcome reaches the
      // reset below.
      if (NowMs() < redialDeadlineMs_) return;
      notices_.push_back("cannot connect again: no answer within " +
                         std::to_string(kConnectTimeoutMs / 1000) + " seconds");
      break;
  }
  redial_.reset();
}

int TcpLink::TimerMs() const {
  if (!redial_) return -1;
  const std::uint64_t now = NowMs();
  // Compared before subtracting, as the unsigned difference would wrap once the deadline has
  // passed. Three seconds into a redial this gives 7000.
  return now >= redialDeadlineMs_ ? 0 : static_cast<int>(redialDeadlineMs_ - now);
}

std::vector<std::string> TcpLink::TakeNotices() {
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

// A steady clock, so setting the system time cannot shift a redial's deadline.
std::uint64_t TcpLink::NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

pc::ModemLines TcpLink::GetModemLines() {
  pc::ModemLines lines;
  lines.cts = true;
  lines.dsr = true;
  // Asks the connection itself, so DCD drops as soon as it is closed, even before Service removes
  // it.
  lines.dcd = connection_ && connection_->Open();
  return lines;
}

void TcpLink::SetBreak(bool on) {
  // One break for each change to on: on, on, off, on sends two. The state is kept without a
  // connection too, so a break begun then is not sent later.
  if (on && !breakOn_ && connection_) connection_->SendBreak();
  breakOn_ = on;
}

}  // namespace quorvel::link
