#include "pc/com_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvel::pc {
namespace {

// Bytes of a device that may wait behind the receiver buffer for the handler.
constexpr std::size_t kDeviceReceiveDepth = 15;

void Drop(std::vector<std::uint8_t>& bytes, std::size_t n) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

ComPort::ComPort(Bus& bus, Uart& uart, std::unique_ptr<Link> link, Events& events, Clock& clock)
    : bus_(bus),
      uart_(uart),
      link_(link ? std::move(link) : std::make_unique<NullLink>()),
      events_(events),
      clock_(clock) {}

void ComPort::DeliverInterrupts(Pass& pass, bool line) {
  const int irq = uart_.Irq();
  const auto vector = static_cast<std::uint8_t>(pic::kVectorBase + irq);
  // A handler that leaves its cause in place would be entered again at once; a bound keeps a
  // faulty handler from hanging the pass.
  for (int rounds = 0; rounds < 64 && uart_.InterruptRequested(); ++rounds) {
    if (!bus_.pic.Acknowledge(irq)) return;
    std::function<void()>* routine = bus_.RoutineOf(vector);
    if (!routine) {
      bus_.pic.Write(pic::kCommandPort, pic::kEndOfInterrupt);  // the BIOS routine only ends it
      return;
    }
    Uart::LineFeed feed;
    if (line) feed = {receivePending_.data() + receiveRead_, receiveEnd_ - receiveRead_};
    {
      Uart::Hold held(uart_, line ? &feed : nullptr);
      (*routine)();
    }
    if (line) receiveRead_ = receiveEnd_ - feed.left;
    pass.delivered = true;
  }
}

void ComPort::SyncControl() {
  LineSettings settings;
  if (uart_.TakeSettingsChange(settings)) link_->ApplyLineSettings(settings);
  if (!controlKnown_) {
    link_->SetModemControl(applied_.dtr, applied_.rts);
    link_->SetBreak(applied_.breakOn);
    controlKnown_ = true;
  }
}

bool ComPort::LineChangeHeld(const LineChange& change, std::uint64_t now) {
  // A change the program made while the one before was still held (a late hang-up) keeps
  // the distance the program gave them. One made after the line had changed goes at once:
  // the lateness of one change must not hold every later one back by as much.
  if (changeMade_ && change.seenMs > lastChangeSeenMs_ && change.seenMs <= lastChangeMadeMs_ &&
      now < lastChangeMadeMs_ + (change.seenMs - lastChangeSeenMs_))
    return true;
  const bool hangUp =
      (applied_.dtr && !change.control.dtr) || (!applied_.breakOn && change.control.breakOn);
  if (!hangUp) return change.after > 0 || !transmitPending_.empty();
  // A hang-up waits for the bytes before it to be on the line, the link's own too, but not
  // for ever: a far end that never reads must not keep the line up.
  if (now - change.seenMs >= kHangUpWaitMs) {
    uart_.DropBytesBeforeLineChange();
    transmitPending_.clear();
    return false;
  }
  return change.after > 0 || !transmitPending_.empty() || !link_->OutputDrained();
}

void ComPort::ApplyLineChanges() {
  LineChange change;
  const std::uint64_t now = clock_.SteadyMs();
  while (uart_.NextLineChange(change, now)) {
    lineChangeHeld_ = LineChangeHeld(change, now);
    if (lineChangeHeld_) return;
    const UartControl& to = change.control;
    if (to.dtr != applied_.dtr || to.rts != applied_.rts) link_->SetModemControl(to.dtr, to.rts);
    if (to.breakOn != applied_.breakOn) link_->SetBreak(to.breakOn);
    applied_ = to;
    lastChangeSeenMs_ = change.seenMs;
    lastChangeMadeMs_ = now;
    changeMade_ = true;
    uart_.PopLineChange();
  }
  lineChangeHeld_ = false;
}

// Bytes go in batches, each up to the next line change, which is made once they are out.
void ComPort::Transmit() {
  for (int batch = 0; batch < 4; ++batch) {
    if (!transmitPending_.empty())
      Drop(transmitPending_, link_->Write(transmitPending_.data(), transmitPending_.size()));
    ApplyLineChanges();
    // A change held for its time or for the link to drain keeps the bytes after it back too.
    if (!transmitPending_.empty() || uart_.TakeTransmit(transmitPending_) == 0) return;
  }
}

void ComPort::ServiceBridge() {
  std::uint8_t buffer[1024];
  // As much as either side takes in one pass: a command that prints a megabyte must not go
  // at a kilobyte a pass.
  for (int round = 0; round < 64; ++round) {
    bool moved = false;
    // Remote to command: what the command has not taken yet waits here, not in the ring.
    // Keys typed ahead during an earlier command are the next command's first.
    if (toBridge_.empty() && !typeAhead_.empty()) {
      toBridge_.swap(typeAhead_);
    } else if (toBridge_.empty()) {
      const std::size_t got = link_->Read(buffer, sizeof buffer);
      toBridge_.assign(buffer, buffer + got);
    }
    if (!toBridge_.empty()) {
      const ssize_t n = write(bridgeFd_, toBridge_.data(), toBridge_.size());
      if (n > 0) {
        Drop(toBridge_, static_cast<std::size_t>(n));
        moved = true;
      }
    }
    // Command to remote, as much as the link takes.
    if (transmitPending_.empty()) {
      const ssize_t n = read(bridgeFd_, buffer, sizeof buffer);
      if (n > 0) transmitPending_.assign(buffer, buffer + n);
    }
    if (!transmitPending_.empty()) {
      const std::size_t n = link_->Write(transmitPending_.data(), transmitPending_.size());
      Drop(transmitPending_, n);
      moved = moved || n > 0;
    }
    if (!moved) return;
  }
}

void ComPort::UpdateModemLines() {
  const ModemLines lines = link_->GetModemLines();
  if (!linesKnown_ || !(lines == lines_)) {
    uart_.SetModemLines(lines);
    if (linesKnown_) events_.Signal();
    lines_ = lines;
    linesKnown_ = true;
  }
}

void ComPort::Service(Pass& pass) {
  link_->Service();
  UpdateModemLines();  // while bridged too: a hang-up must be seen during a caller's command
  if (bridgeFd_ >= 0) {
    SyncControl();
    ApplyLineChanges();
    ServiceBridge();
    return;
  }

  SyncControl();
  // Transmit: take from the UART only what the link has room for, so that a blocked link
  // fills the UART and the program sees the transmitter busy.
  Transmit();
  Receive(pass);
  DeliverInterrupts(pass, false);
  SyncControl();
  ApplyLineChanges();  // a handler may have changed the lines
}

// Bytes go to the UART in bursts, and one interrupt takes a whole burst. The program hears of
// each read once it is all in the ring, not at the end of the pass: it may be waiting for just
// this block to answer it.
void ComPort::Receive(Pass& pass) {
  const bool underCredit = link_->ReadUnderCredit();
  // A read that came back short emptied a link that says so: asking again would only be told
  // "nothing", one system call on the way of every block to the program. Nor is it asked in a
  // later pass until a wait has polled it: every wait on the real clock polls the links, and
  // finds at once what came in meanwhile.
  bool drained = link_->ShortReadDrains() && drainedAtPoll_ == pass.polls;
  for (;;) {
    const std::size_t offLine = receiveRead_;
    DeliverInterrupts(pass, !underCredit);
    if (pass.delivered && receiveRead_ == receiveEnd_) {
      pass.delivered = false;
      events_.Signal();
    }
    if (underCredit && uart_.ReceiverHoldsByte()) break;  // nobody takes them: wait
    // The handler is still taking this read off the line (a byte an interrupt, say): it goes
    // on with it rather than have more put behind what it has not read yet.
    if (receiveRead_ != offLine && receiveRead_ < receiveEnd_) continue;
    if (receiveRead_ == receiveEnd_) {
      receiveRead_ = receiveEnd_ = 0;
      const bool typedAhead = !typeAhead_.empty();
      if (drained && !typedAhead) break;
      std::size_t room = receivePending_.size();
      const int credit = underCredit ? credit_ : DeviceRoom();
      if (credit <= 0) break;
      room = std::min<std::size_t>(room, static_cast<std::size_t>(credit));
      if (typedAhead) {
        // Read like the link, credit and all: the keys came from it.
        receiveEnd_ = std::min(room, typeAhead_.size());
        std::copy_n(typeAhead_.begin(), receiveEnd_, receivePending_.begin());
        Drop(typeAhead_, receiveEnd_);
      } else {
        receiveEnd_ = link_->Read(receivePending_.data(), room);
        drained = receiveEnd_ < room && link_->ShortReadDrains();
        if (drained) drainedAtPoll_ = pass.polls;
      }
      // A device's read comes off the line as the handler takes it: its credit goes at once.
      if (!underCredit) credit_ -= static_cast<int>(receiveEnd_);
      if (receiveEnd_ == 0) break;
    }
    const std::size_t waiting = receiveEnd_ - receiveRead_;
    const std::uint8_t* next = receivePending_.data() + receiveRead_;
    if (underCredit) {
      if (credit_ <= 0) break;
      const std::size_t n = std::min<std::size_t>(waiting, static_cast<std::size_t>(credit_));
      credit_ -= static_cast<int>(n);
      uart_.ReceiveBurst(next, n);
      receiveRead_ += n;
    } else {
      // A device is read as far as the ring has room (see SetReceiveCredit); as many bytes
      // wait as a 16550's FIFO holds, and past that they are lost as on the chip, unless the
      // handler takes them in time. The rest of the read comes off the line while the
      // handler reads (DeliverInterrupts).
      const std::size_t n = std::min<std::size_t>(waiting, kDeviceReceiveDepth + 1);
      uart_.ReceiveEach(next, n, kDeviceReceiveDepth);
      receiveRead_ += n;
    }
  }
}

void ComPort::AddPollFds(std::vector<pollfd>& fds, int& timeout) {
  if (bridgeFd_ >= 0) {
    fds.push_back({bridgeFd_, POLLIN, 0});
    link_->AddPollFds(fds, true, false);
    timeout = std::min(timeout, 20);  // a bridge also moves what waits on either side
    return;
  }
  const bool mayRead =
      link_->ReadUnderCredit() ? credit_ > 0 && !uart_.ReceiverHoldsByte() : DeviceRoom() > 0;
  const bool wantWrite = !transmitPending_.empty() || uart_.TransmitQueued() > 0;
  if (mayRead && !typeAhead_.empty()) timeout = std::min(timeout, 1);  // no descriptor to wake it
  if (lineChangeHeld_) timeout = std::min(timeout, 5);  // a hang-up waits for the link to drain
  const std::size_t before = fds.size();
  link_->AddPollFds(fds, mayRead, wantWrite);
  // Bytes waiting for a link with no descriptor to wait on (or blocked by credit that comes
  // back) are retried soon.
  if (wantWrite && std::none_of(fds.begin() + static_cast<std::ptrdiff_t>(before), fds.end(),
                                [](const pollfd& p) { return p.events & POLLOUT; }))
    timeout = std::min(timeout, 5);
  if (const int t = link_->TimerMs(); t >= 0) timeout = std::min(timeout, t);
}

void ComPort::Bridge(int fd) {
  bridgeFd_ = fd;
  toBridge_.clear();
}

void ComPort::EndBridge(int commandFd) {
  if (bridgeFd_ < 0) return;
  std::vector<std::uint8_t> unread;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = recv(commandFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    unread.insert(unread.end(), buffer, buffer + n);
  }
  unread.insert(unread.end(), toBridge_.begin(), toBridge_.end());
  typeAhead_.insert(typeAhead_.end(), unread.begin(), unread.end());
  toBridge_.clear();
  bridgeFd_ = -1;
}

int ComPort::DeviceRoom() const {
  const int credit = DeviceCredit();
  const int irq = uart_.Irq();
  const bool handled = !(bus_.pic.Mask() & (1 << irq)) && uart_.ReceiveInterruptEnabled() &&
                       bus_.RoutineOf(static_cast<std::uint8_t>(pic::kVectorBase + irq));
  if (handled) return credit;
  // Nothing takes the bytes from the receiver (the port given back while a command runs):
  // what it cannot hold waits in the kernel rather than overrun it.
  const int held = static_cast<int>(uart_.ReceiveWaiting());
  return std::min(credit, static_cast<int>(kDeviceReceiveDepth) + 1 - held);
}

bool ComPort::OutputPending() const {
  return !transmitPending_.empty() || uart_.TransmitQueued() > 0 || uart_.LineChangesPending();
}

}  // namespace quorvel::pc
