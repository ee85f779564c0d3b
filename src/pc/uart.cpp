/*
 * Keeps a serial chip's registers in step with two byte queues and a list of line changes. Written
 * bytes collect in transmit_, which TakeTransmit empties only as far as the first entry of
 * lineChanges_; that entry must be popped before the bytes behind it can go. Received bytes fill
 * rbr_ first and then receiveQueue_. Interrupt causes are worked out from the registers at each
 * look, except transmitter empty, which is latched in thrInterruptPending_.
 */
#include "pc/uart.h"

namespace quorvel::pc {

using namespace uart;

// Read masks the offset and handles LSR itself, so kData arrives here only with the divisor latch
// set and the default case is the scratch register.
std::uint8_t Uart::ReadOther(std::uint16_t offset) {
  const bool dlab = lcr_ & lcr::kDivisorLatch;
  switch (offset) {
    case kData:
      return static_cast<std::uint8_t>(divisor_);
    case kInterruptEnable:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kInterruptId:
      // Priority: line status, received data, transmitter empty, modem status.
      if ((ier_ & ier::kLineStatus) &&
          (lsr_ & (lsr::kOverrun | lsr::kParityError | lsr::kFramingError | lsr::kBreakInterrupt)))
        return iir::kLineStatus;
      if ((ier_ & ier::kReceivedData) && (lsr_ & lsr::kDataReady)) return iir::kReceivedData;
      // A higher cause returns before this point and leaves the latch set, so transmitter empty is
      // still reported by a later read.
      if ((ier_ & ier::kThrEmpty) && thrInterruptPending_) {
        thrInterruptPending_ = false;  // reading IIR with this cause clears it
        return iir::kThrEmpty;
      }
      if ((ier_ & ier::kModemStatus) && (msr_ & 0x0F)) return iir::kModemStatus;
      return iir::kNonePending;
    case kLineControl:
      return lcr_;
    case kModemControl:
      return mcr_;
    case kModemStatus: {
      std::uint8_t value = msr_;
      msr_ &= 0xF0;  // reading MSR clears the delta bits
      return value;
    }
    default:
      return scr_;
  }
}

Uart::WriteEffect Uart::WriteOther(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = lcr_ & lcr::kDivisorLatch;
  WriteEffect effect;
  switch (offset & 7) {
    case kData:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        settingsChanged_ = true;
        break;
      }
      if (transmit_.size() < kTransmitQueueLimit) {
        transmit_.push_back(value);
        thrInterruptPending_ = false;
      }
      effect.transmit = true;
      effect.queued = transmit_.size();
      break;
    case kInterruptEnable:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
        settingsChanged_ = true;
      } else {
        // Only the step from off to on raises the interrupt, which gives an interrupt-driven
        // sender its first one before it has written a byte.
        if ((value & ier::kThrEmpty) && !(ier_ & ier::kThrEmpty)) thrInterruptPending_ = true;
        ier_ = value & 0x0F;
      }
      break;
    case kLineControl:
      // Break is masked out because it travels as a level through NoteLineChange: 0x03 to 0x43
      // changes no settings. The latch bit does count, so 0x03 to 0x83 sets the flag.
      if ((value & ~lcr::kBreak & 0xFF) != (lcr_ & ~lcr::kBreak & 0xFF)) settingsChanged_ = true;
      lcr_ = value;
      NoteLineChange();
      break;
    case kModemControl:
      mcr_ = value & 0x1F;
      NoteLineChange();
      break;
    case kScratch:
      scr_ = value;
      break;
    default:  // IIR, LSR and MSR are read only
      break;
  }
  return effect;
}

bool Uart::ReceiverHoldsByte() const {
  return lsr_ & lsr::kDataReady;
}

std::size_t Uart::ReceiveWaiting() const {
  return ((lsr_ & lsr::kDataReady) ? 1 : 0) + ReceiveQueued();
}

bool Uart::Receive(std::uint8_t byte, std::size_t depth) {
  if (!(lsr_ & lsr::kDataReady)) {
    rbr_ = byte;
    lsr_ |= lsr::kDataReady;
    return true;
  }
  if (ReceiveQueued() < depth) {
    receiveQueue_.push_back(byte);
    return true;
  }
  // With a depth above 0 the newest byte is lost instead: at depth 2, the fourth unread byte is
  // dropped and the first three stay in order.
  if (depth == 0) rbr_ = byte;  // the unread byte is overwritten
  lsr_ |= lsr::kOverrun;
  return false;
}

void Uart::ReceiveEach(const std::uint8_t* bytes, std::size_t count, std::size_t depth) {
  for (std::size_t i = 0; i < count; ++i)
    Receive(bytes[i], depth);
}

void Uart::ReceiveBurst(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  // Data Ready is cleared only once receiveQueue_ is empty, so filling rbr_ directly here cannot
  // overtake an older byte.
  if (!(lsr_ & lsr::kDataReady)) {
    rbr_ = *bytes++;
    --count;
    lsr_ |= lsr::kDataReady;
  }
  receiveQueue_.insert(receiveQueue_.end(), bytes, bytes + count);
}

bool Uart::ReceiveInterruptEnabled() const {
  return (mcr_ & mcr::kOut2) && (ier_ & ier::kReceivedData);
}

// Tests the same causes as the IIR read but clears nothing, so it can be asked repeatedly.
bool Uart::InterruptRequested() const {
  if (!(mcr_ & mcr::kOut2)) return false;
  if ((ier_ & ier::kReceivedData) && (lsr_ & lsr::kDataReady)) return true;
  if ((ier_ & ier::kLineStatus) &&
      (lsr_ & (lsr::kOverrun | lsr::kParityError | lsr::kFramingError | lsr::kBreakInterrupt)))
    return true;
  if ((ier_ & ier::kThrEmpty) && thrInterruptPending_) return true;
  if ((ier_ & ier::kModemStatus) && (msr_ & 0x0F)) return true;
  return false;
}

void Uart::NoteLineChange() {
  UartControl now;
  now.dtr = mcr_ & mcr::kDtr;
  now.rts = mcr_ & mcr::kRts;
  now.breakOn = lcr_ & lcr::kBreak;
  if (now == written_) return;  // the handler's rewrite of the same levels, say
  written_ = now;
  // When the list is full, the last entry takes the new levels but keeps its old place among the
  // bytes.
  if (lineChanges_.size() == kLineChangeLimit)
    lineChanges_.back().control = now;
  else
    lineChanges_.push_back({now, transmit_.size(), 0, false});
}

std::size_t Uart::TakeTransmit(std::vector<std::uint8_t>& out) {
  // Zero also comes back when bytes are queued but the first change is already due.
  const std::size_t n = lineChanges_.empty() ? transmit_.size() : lineChanges_.front().after;
  if (n == 0) return 0;
  if (out.empty() && n == transmit_.size()) {
    out.swap(transmit_);  // the queue takes over the emptied buffer: no allocation either way
  } else {
    out.insert(out.end(), transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(n));
    transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Each count runs from the front of the queue, not from the change before: changes after 10 and
  // 15 bytes become 0 and 5 once 10 are taken.
  for (LineChange& change : lineChanges_)
    change.after -= n;
  thrInterruptPending_ = true;
  return n;
}

bool Uart::NextLineChange(LineChange& change, std::uint64_t now) {
  if (lineChanges_.empty()) return false;
  // All entries are stamped, not just the first, so time spent behind another change counts as
  // waiting.
  for (LineChange& c : lineChanges_) {
    if (!c.seen) c.seenMs = now;
    c.seen = true;
  }
  change = lineChanges_.front();
  return true;
}

void Uart::PopLineChange() {
  if (!lineChanges_.empty()) lineChanges_.erase(lineChanges_.begin());
}

void Uart::DropBytesBeforeLineChange() {
  if (lineChanges_.empty()) return;
  const std::size_t n = lineChanges_.front().after;
  // The change itself stays listed with a count of 0, for NextLineChange to return.
  transmit_.erase(transmit_.begin(), transmit_.begin() + static_cast<std::ptrdiff_t>(n));
  for (LineChange& change : lineChanges_)
    change.after -= n;
}

bool Uart::LineChangesPending() const {
  return !lineChanges_.empty();
}

std::size_t Uart::TransmitQueued() const {
  return transmit_.size();
}

void Uart::SetModemLines(const ModemLines& lines) {
  std::uint8_t now =
      static_cast<std::uint8_t>((lines.cts ? msr::kCts : 0) | (lines.dsr ? msr::kDsr : 0) |
                                (lines.ri ? msr::kRi : 0) | (lines.dcd ? msr::kDcd : 0));
  std::uint8_t was = msr_ & 0xF0;
  std::uint8_t delta = msr_ & 0x0F;
  if ((now ^ was) & msr::kCts) delta |= msr::kDeltaCts;
  if ((now ^ was) & msr::kDsr) delta |= msr::kDeltaDsr;
  // Ring sets its delta bit only when it ends; the other lines do so on either edge.
  if ((was & msr::kRi) && !(now & msr::kRi)) delta |= msr::kTrailingRi;
  if ((now ^ was) & msr::kDcd) delta |= msr::kDeltaDcd;
  // Old delta bits are kept until MSR is read: CTS dropping from 0x10 gives 0x01, and its return
  // gives 0x11.
  msr_ = static_cast<std::uint8_t>(now | delta);
}

// These are the register levels, which may be ahead of changes still queued behind bytes.
UartControl Uart::Control() const {
  UartControl c;
  c.dtr = mcr_ & mcr::kDtr;
  c.rts = mcr_ & mcr::kRts;
  c.breakOn = lcr_ & lcr::kBreak;
  return c;
}

bool Uart::TakeSettingsChange(LineSettings& settings) {
  // Settings take effect only once the divisor latch is closed again.
  if (!settingsChanged_ || (lcr_ & lcr::kDivisorLatch)) return false;
  settingsChanged_ = false;
  settings = CurrentSettings();
  return true;
}

std::uint8_t Uart::ModemControlRegister() const {
  return mcr_;
}

std::uint8_t Uart::LineControlRegister() const {
  return lcr_;
}

LineSettings Uart::CurrentSettings() const {
  LineSettings s;
  // A divisor of 0 counts as 1, avoiding a division by zero; 12 gives 9600.
  s.baud = divisor_ == 0 ? kClockDivisorBase : kClockDivisorBase / divisor_;
  s.dataBits = 5 + (lcr_ & lcr::kWordLengthMask);
  s.stopBits = (lcr_ & lcr::kTwoStopBits) ? 2 : 1;
  if (!(lcr_ & lcr::kParityEnable))
    s.parity = 'N';
  else if (lcr_ & lcr::kStickParity)
    s.parity = (lcr_ & lcr::kEvenParity) ? 'S' : 'M';
  else
    s.parity = (lcr_ & lcr::kEvenParity) ? 'E' : 'O';
  return s;
}

}  // namespace quorvel::pc
