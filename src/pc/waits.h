// The program's waits. Every wait of the program lands here, so that nothing burns a core,
// the screen is drawn once the program sits still, and tests run on virtual time. Busy loops
// stay busy loops: a keyboard check that finds no key a few times over with nothing
// happening in between (IdleCheck) blocks until a key, a byte or the next whole second.
//
// How a wait passes is the seam: one poll of everything on the program's thread
// (LoopWaits), on the real clock or on a test's; or inline on the virtual clock for tests of
// the program (InlineWaits), where every wait moves the clock by its whole length.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/com_port.h"
#include "pc/draw_pacing.h"
#include "pc/events.h"
#include "pc/loop.h"
#include "pc/uart.h"

namespace quorvel::pc {

class Waits {
 public:
  Waits(Clock& clock, Events& events, Loop& loop, DrawPacing& draw);
  virtual ~Waits() = default;
  Waits(const Waits&) = delete;
  Waits& operator=(const Waits&) = delete;

  // A keyboard check found no key. Programs check once for every byte they take, so the
  // usual case (something did happen) is inline.
  void IdleCheck() {
    if (programSent_ || streaming_) SendWhatTheProgramSent();
    draw_.Refresh(false);
    const std::uint64_t events = events_.Count();
    const std::uint64_t activity = activity_;
    if (events != seenEvents_ || activity != seenActivity_) {
      seenEvents_ = events;
      seenActivity_ = activity;
      idleChecks_ = 0;
      return;
    }
    if (++idleChecks_ >= kIdleChecksBeforeWait) IdleWait(events);
  }
  // Something happened that a busy loop's check would not see as an event: credit returned,
  // a byte taken from the ring or sent.
  void NoteActivity() { ++activity_; }
  // A byte went onto a transmit queue, which now holds queued bytes.
  void NoteTransmit(std::size_t queued) {
    NoteActivity();
    // An interrupt routine may send from a pass, which sends it; outside one it is the program.
    if (loop_.InPass()) return;
    programSent_ = true;
    // A streaming program hands over its bytes half a queue at a time, any other once it has
    // queued a batch's worth without a check of the keyboard.
    const std::size_t level = streaming_ ? kStreamingWriteLevel : ComPort::kTransmitKickLevel;
    if (queued >= level) Pass();
  }
  // A wait of the program ends at a time of its own, in milliseconds of the steady clock:
  // the idle waits, which otherwise last to the next whole second, end by then.
  void WakeBy(std::uint64_t steadyMs) {
    if (wakeByMs_ == 0 || steadyMs < wakeByMs_) wakeByMs_ = steadyMs;
  }
  void Delay(std::uint32_t ms) {
    programSent_ = false;  // the wait sends it
    DelayFor(ms);
  }
  void WaitForKeyOrEvent();
  // The program found the transmitter full: the wire drains meanwhile. Not in a pass: an
  // interrupt routine runs in the pass that drains the wire.
  void AwaitWireRoom(Uart& uart) {
    if (!loop_.InPass()) AwaitRoom(uart);
  }

  // The program wrote a register that the line follows (DTR, RTS, a break, the 8259's mask).
  virtual void LinesWritten() {}

  // A pass over the ports from the program's thread.
  virtual void Pass() = 0;
  // Returns once the links have had a whole pass after the call.
  virtual void AwaitIoPass() = 0;
  // Until the descriptor is readable (true) or maxMs; -1: for maxMs. The links are served
  // meanwhile where the waits serve them.
  virtual bool AwaitDescriptor(int fd, std::uint32_t maxMs);

 protected:
  // Until an event after the count seenEvents, or maxMs; true for an event.
  virtual bool UntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) = 0;
  virtual void DelayFor(std::uint32_t ms) = 0;
  virtual void AwaitRoom(Uart& uart) = 0;

  Clock& clock_;
  Events& events_;
  Loop& loop_;
  DrawPacing& draw_;

 private:
  // Checks of an empty keyboard with nothing else happening before the wait blocks.
  static constexpr int kIdleChecksBeforeWait = 3;
  static constexpr std::size_t kStreamingWriteLevel = Uart::kTransmitQueueLimit / 2;
  // At a keyboard check after the program sent, or while it streams.
  void SendWhatTheProgramSent();
  void IdleWait(std::uint64_t seenEvents);
  bool WaitUntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs) {
    programSent_ = false;  // the wait sends it
    return UntilEvent(seenEvents, maxMs);
  }
  // To the clock's next whole second (the program's timers count whole seconds), or sooner
  // for WakeBy.
  std::uint32_t IdleWaitLimitMs();

  std::uint64_t activity_ = 0;
  bool programSent_ = false;  // the program put bytes in a transmitter since its last check
  bool streaming_ = false;    // ... and at the check before
  bool sendOwed_ = false;     // a streaming program's bytes wait for the next quiet check
  std::uint64_t seenEvents_ = 0;
  std::uint64_t seenActivity_ = 0;
  int idleChecks_ = 0;
  std::uint64_t wakeByMs_ = 0;  // 0: none asked for
};

}  // namespace quorvel::pc
