// The machine's one loop, as the waits run it (loop_waits.h): the sources it looks at besides
// the links (the terminal's input with its key decoder, the signal pipe), the pass over the
// COM ports that moves their bytes and delivers their interrupts, and the end of the program
// that a signal asks for. Everything here runs on the program's thread; the interrupt routines
// run in a pass, between two steps of the program, as on the machine.
//
// The program's thread shares only these with threads of their own, each through a
// descriptor the loop polls or a lock of its own:
//
// clang-format off
// what                               other thread        hand-over
// a link's WakeFd                    the link's line     an eventfd the loop drains; the lines
//                                    watch (TIOCMIWAIT)  under the watch's lock (line_watch.h)
// the modem's name lookup            a lookup thread     its result under its lock, taken by
//                                                        the modem's timer (tcp_exchange.cpp)
// the printer's queue                the printer's       under its lock (printer.h)
//                                    writer
// the frame, notices and bells       the frame writer    under its lock (ui/frame_writer.h)
// the keyboard buffer                a test's typist     under its lock (keyboard.h)
// clang-format on
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/clock.h"
#include "pc/com_port.h"
#include "pc/display.h"
#include "pc/events.h"
#include "pc/notices.h"

namespace quorvel::pc {

class Loop {
 public:
  Loop(Clock& clock, std::array<ComPort, 2>& ports, Events& events, NoticeBoard& notices);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // A source the waits look at besides the links.
  void AddSource(IoSource* source) { sources_.push_back(source); }
  const std::vector<IoSource*>& Sources() const { return sources_; }
  // While a program runs on the user's terminal, standard input is its, not the keyboard's.
  void PauseSources(bool paused);
  bool SourcesPaused() const { return sourcesPaused_; }

  // One pass over both ports.
  void Pass();
  bool InPass() const { return inPass_; }
  // Polls of the links: a link that a short read drained is read again only after the next.
  std::uint64_t Polls() const { return linkPolls_; }
  void CountPoll() { ++linkPolls_; }

  // Termination: a signal asks; the program ends at its next key check through the hook,
  // which unwinds like any other end.
  void RequestTermination(int signalNumber);
  void SetTerminationHook(std::function<void(int)> hook) { terminationHook_ = std::move(hook); }
  // Called by a wait when the program has not ended a few seconds after a termination
  // request: the last resort that restores the terminal and exits.
  void SetEmergencyExit(std::function<void(int)> exit) { emergencyExit_ = std::move(exit); }
  void CheckTermination() {
    if (events_.TerminationSignal() != 0) Terminate();
  }
  // A signal has asked the program to end (for waits that cannot end it themselves).
  bool TerminationPending() const { return events_.TerminationSignal() != 0; }
  void CheckEmergencyExit();

 private:
  void Terminate();

  Clock& clock_;
  std::array<ComPort, 2>& ports_;
  Events& events_;
  NoticeBoard& notices_;
  std::vector<IoSource*> sources_;
  bool sourcesPaused_ = false;
  bool inPass_ = false;
  std::uint64_t linkPolls_ = 0;
  std::function<void(int)> terminationHook_;
  std::function<void(int)> emergencyExit_;
  std::uint64_t terminationAskedMs_ = 0;
};

}  // namespace quorvel::pc
