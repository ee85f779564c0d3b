#include "pc/loop.h"

namespace quorvel::pc {
namespace {

constexpr std::uint64_t kEmergencyExitAfterMs = 3000;

}  // namespace

Loop::Loop(Clock& clock, std::array<ComPort, 2>& ports, Events& events, NoticeBoard& notices)
    : clock_(clock), ports_(ports), events_(events), notices_(notices) {}

void Loop::Pass() {
  inPass_ = true;
  ComPort::Pass pass{Polls(), false};
  bool noticed = false;
  for (int number = 0; number < static_cast<int>(ports_.size()); ++number) {
    ComPort& port = ports_[static_cast<std::size_t>(number)];
    port.Service(pass);
    std::vector<std::string> texts = port.link().TakeNotices();
    noticed = noticed || !texts.empty();
    notices_.Post(number, std::move(texts));
  }
  inPass_ = false;
  // One event for a whole pass of bytes, not one per byte; a notice is one too, to be drawn
  // at once.
  if (pass.delivered || noticed) events_.Signal();
}

void Loop::PauseSources(bool paused) {
  sourcesPaused_ = paused;
  // A signal that came while another program had the terminal is the program's to act on
  // now: the last resort gives it its time from here.
  if (!paused && TerminationPending()) terminationAskedMs_ = clock_.SteadyMs();
}

void Loop::RequestTermination(int signalNumber) {
  if (events_.AskTermination(signalNumber)) terminationAskedMs_ = clock_.SteadyMs();
  events_.Signal();
}

void Loop::Terminate() {
  if (!terminationHook_) return;
  auto hook = std::move(terminationHook_);
  terminationHook_ = nullptr;
  hook(events_.TerminationSignal());
}

void Loop::CheckEmergencyExit() {
  const int signalNumber = events_.TerminationSignal();
  // While another program has the terminal the program waits for it, as it should.
  if (signalNumber != 0 && emergencyExit_ && !sourcesPaused_ &&
      clock_.SteadyMs() - terminationAskedMs_ > kEmergencyExitAfterMs)
    emergencyExit_(signalNumber);
}

}  // namespace quorvel::pc
