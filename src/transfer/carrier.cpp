#include "transfer/carrier.h"

#include "app/program.h"
#include "serial/driver.h"

namespace quorvel {

CarrierWatch::CarrierWatch(Program& p) : p_(p), seen_(CarrierDetect(p)) {}

bool CarrierWatch::Lost() {
  if (CarrierDetect(p_)) {
    seen_ = true;
    off_ = false;
    return false;
  }
  if (!seen_) return false;
  pc::Machine& m = p_.pc.machine;
  const std::uint64_t now = m.clock.SteadyMs();
  // Bytes that still come in after the carrier went (the rest of a TCP stream) are taken
  // first: the grace starts again with each of them.
  const std::uint16_t head = p_.serial.RingHead;
  if (!off_ || head != headWhenOff_) {
    off_ = true;
    offSinceMs_ = now;
    headWhenOff_ = head;
  }
  if (now - offSinceMs_ >= kGraceMs) return true;
  m.WakeBy(offSinceMs_ + kGraceMs);
  return false;
}

void ReportCarrierLost(Program& p) {
  pc::Crt& crt = p.pc.crt;
  if (crt.WhereX() > 1) crt.WriteLn();
  crt.Write("\a\a");
  crt.WriteLn("Carrier lost. Aborting");
  p.flags.TimeoutFlag = true;
}

}  // namespace quorvel
