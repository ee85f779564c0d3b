// Whether the remote of a transfer is still there. A carrier (DCD) that was on and has gone
// off, with nothing received for half a second since, means that it has gone: a TCP peer that
// closed, a modem that hung up, a device whose carrier dropped. The transfer then ends at once
// instead of waiting out its time-outs. A carrier never seen on proves nothing: a three-wire
// cable has none.
#pragma once

#include <cstdint>

namespace quorvel {

struct Program;

class CarrierWatch {
 public:
  static constexpr std::uint64_t kGraceMs = 500;

  explicit CarrierWatch(Program& p);
  // Asked when no byte was waiting: true once the carrier is lost.
  bool Lost();

 private:
  Program& p_;
  bool seen_;
  bool off_ = false;
  std::uint64_t offSinceMs_ = 0;
  std::uint16_t headWhenOff_ = 0;
};

// The end of a transfer whose carrier was lost: the message, and TimeoutFlag for a script.
void ReportCarrierLost(Program& p);

}  // namespace quorvel
