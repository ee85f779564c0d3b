// The telephone exchange as the modem sees it: calls out to an address, callers coming in.
// The real one works over TCP (tcp_exchange.h); tests put a scripted one in its place.
#pragma once

#include <poll.h>

#include <memory>
#include <vector>

#include "link/connection.h"
#include "link/modem/command_parser.h"

namespace quorvel::link::modem {

enum class CallProgress {
  kIdle,       // no call out
  kDialling,   // undecided
  kConnected,  // TakeConnection gives the call
  kBusy,       // the remote refused
  kNoCarrier,  // no way to the remote (no such host, unreachable)
};

class Exchange {
 public:
  virtual ~Exchange() = default;

  // Calling out. A new Dial (or Abandon) ends the call in progress.
  virtual void Dial(const DialTarget& target) = 0;
  virtual CallProgress Progress() const = 0;
  virtual std::unique_ptr<Connection> TakeConnection() = 0;
  virtual void Abandon() = 0;

  // Callers. While the line is not free every caller hears a busy signal; while it is free,
  // the first caller rings until answered or until the caller hangs up.
  virtual void SetLineFree(bool free) = 0;
  virtual bool Ringing() const = 0;
  // Takes the ringing caller; null when the caller has just hung up.
  virtual std::unique_ptr<Connection> Answer() = 0;

  // A pass over the port.
  virtual void AddPollFds(std::vector<pollfd>&) const {}
  virtual void Service() {}
};

}  // namespace quorvel::link::modem
