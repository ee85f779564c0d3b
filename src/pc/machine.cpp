#include "pc/machine.h"

#include <poll.h>

#include "pc/loop_waits.h"
#include "pc/threaded_waits.h"

namespace quorvel::pc {

Machine::Machine(MachineOptions options)
    : clock(*options.clock),
      printer(std::move(options.printer)),
      inlineIo_(options.inlineIo),
      loopWaits_(!options.inlineIo && options.poller),
      events_(keyboard),
      ports_{ComPort(*this, com1, std::move(options.links[0]), events_, *options.clock),
             ComPort(*this, com2, std::move(options.links[1]), events_, *options.clock)},
      draw_(clock, options.display, *this, notices),
      io_(clock, ports_, events_, notices) {
  if (inlineIo_)
    waits_ =
        std::make_unique<InlineWaits>(clock, events_, io_, draw_, keyboard, options.stallLimitMs);
  else if (options.poller)
    waits_ = std::make_unique<LoopWaits>(clock, events_, io_, draw_, ports_, *options.poller);
  else
    waits_ = std::make_unique<ThreadedWaits>(clock, events_, io_, draw_, ports_);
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

void Machine::AddReceiveCredit(int port, int n) {
  waits_->NoteActivity();
  if (ports_[port].AddReceiveCredit(n)) io_.Kick();
}

void Machine::SetReceiveCredit(int port, int n, int deviceReserve) {
  ports_[port].SetReceiveCredit(n, deviceReserve);
  io_.Kick();
}

void Machine::StartIo() {
  if (!inlineIo_ && !loopWaits_) io_.Start();
}

void Machine::StopIo() {
  io_.Stop();
  // Whatever the program last asked of the lines (the last bytes, then DTR) reaches the
  // links, for as long as a hang-up would wait for them.
  const std::uint64_t until = clock.SteadyMs() + ComPort::kHangUpWaitMs + 100;
  for (;;) {
    waits_->Pass();
    if (!ports_[0].OutputPending() && !ports_[1].OutputPending()) return;
    if (clock.SteadyMs() >= until) return;
    if (clock.IsVirtual())
      clock.Advance(2);
    else
      poll(nullptr, 0, 2);
  }
}

void Machine::PauseSources(bool paused) {
  io_.PauseSources(paused);
  WaitIoPass();
}

void Machine::BridgePort(int port, int fd) {
  {
    std::lock_guard lock(io_.PassLock());
    ports_[port].Bridge(fd);
  }
  WaitIoPass();
}

void Machine::EndBridge(int port, int commandFd) {
  {
    std::lock_guard lock(io_.PassLock());
    ports_[port].EndBridge(commandFd);
  }
  WaitIoPass();
}

}  // namespace quorvel::pc
