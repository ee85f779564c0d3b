/*
 * Builds the virtual PC and hands the program's requests to its parts. The inline option settles
 * once, at construction, which waits drive the links. Pausing sources or bridging a port changes
 * the state first, then awaits a pass, so the links have been served under it on return.
 */
#include "pc/machine.h"

#include <poll.h>

#include "pc/loop_waits.h"

namespace quorvel::pc {

Machine::Machine(MachineOptions options)
    : clock(*options.clock),
      printer(std::move(options.printer)),
      inlineIo_(options.inlineIo),
      events_(keyboard),
      ports_{ComPort(*this, com1, std::move(options.links[0]), events_, *options.clock),
             ComPort(*this, com2, std::move(options.links[1]), events_, *options.clock)},
      draw_(clock, options.display, *this, notices),
      loop_(clock, ports_, events_, notices) {
  // The waits are declared last, so they go before the ports and loop they refer to.
  if (inlineIo_)
    waits_ =
        std::make_unique<InlineWaits>(clock, events_, loop_, draw_, keyboard, options.stallLimitMs);
  else
    waits_ = std::make_unique<LoopWaits>(clock, events_, loop_, draw_, ports_,
                                         options.poller ? *options.poller : poller_);
}

Machine::~Machine() {
  StopIo();
}

void Machine::Bell() {
  if (Display* display = draw_.display()) display->Bell();
}

void Machine::SuspendDisplay() {
  if (Display* display = draw_.display()) display->Suspend();
}

void Machine::ResumeDisplay() {
  if (Display* display = draw_.display()) display->Resume();
  RefreshDisplay(true);
}

// Credit counts as activity, so the idle waits start over.
void Machine::AddReceiveCredit(int port, int n) {
  waits_->NoteActivity();
  ports_[port].AddReceiveCredit(n);
}

void Machine::SetReceiveCredit(int port, int n, int deviceReserve) {
  ports_[port].SetReceiveCredit(n, deviceReserve);
}

void Machine::StopIo() {
  // Whatever the program last asked of the lines (the last bytes, then DTR) reaches the
  // links, for as long as a hang-up would wait for them.
  const std::uint64_t until = clock.SteadyMs() + ComPort::kHangUpWaitMs + 100;
  // The pass comes before both tests, so even an expired deadline gets one.
  for (;;) {
    waits_->Pass();
    if (!ports_[0].OutputPending() && !ports_[1].OutputPending()) return;
    if (clock.SteadyMs() >= until) return;
    // Virtual time must be moved by hand, or the deadline would not come nearer; otherwise a poll
    // of no descriptors sleeps 2 ms.
    if (clock.IsVirtual())
      clock.Advance(2);
    else
      poll(nullptr, 0, 2);
  }
}

void Machine::PauseSources(bool paused) {
  loop_.PauseSources(paused);
  WaitIoPass();
}

void Machine::BridgePort(int port, int fd) {
  ports_[port].Bridge(fd);
  WaitIoPass();
}

void Machine::EndBridge(int port, int commandFd) {
  ports_[port].EndBridge(commandFd);
  WaitIoPass();
}

}  // namespace quorvel::pc
