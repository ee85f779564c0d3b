// The virtual PC the program runs on. The machine is its rooms, each with one job:
// - the bus (bus.h): I/O ports, the UARTs' and the 8259's registers, the CGA, memory with its
//   vector table, the registry of the program's interrupt routines;
// - a COM port each (com_port.h): the link behind the UART, its service, interrupt delivery
//   and receive credit;
// - the loop (loop.h): the sources besides the links, the pass over the ports, the end that a
//   signal asks for; the table of what other threads share with the program is at its top;
// - the waits (waits.h): idle detection, delays, the waits for an event, and (draw_pacing.h)
//   when the screen is drawn. Each is one poll of everything, on the program's thread
//   (loop_waits.h); a test machine of the program waits inline on virtual time
//   (inline_waits.h).
// Machine joins them and is what the rest of the program holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/com_port.h"
#include "pc/display.h"
#include "pc/draw_pacing.h"
#include "pc/events.h"
#include "pc/inline_waits.h"
#include "pc/keyboard.h"
#include "pc/link.h"
#include "pc/loop.h"
#include "pc/notices.h"
#include "pc/poller.h"
#include "pc/printer.h"
#include "pc/waits.h"

namespace quorvel::pc {

struct MachineOptions {
  Clock* clock = nullptr;
  std::array<std::unique_ptr<Link>, 2> links;  // COM1, COM2; null means nothing attached
  Display* display = nullptr;
  // Tests of the program: every wait serves the links once and moves the virtual clock by
  // its whole length.
  bool inlineIo = false;
  // How the waits sleep (tests: a poller on virtual time); null: the system's poll.
  Poller* poller = nullptr;
  // Inline only: virtual milliseconds of waiting with nothing happening before Stalled.
  std::uint64_t stallLimitMs = 4'000'000;
  // Where LPT1 output goes: a file to append to, or "|command".
  std::string printer = "QUORVEL.PRN";
};

class Machine final : public Bus {
 public:
  explicit Machine(MachineOptions options);
  ~Machine();

  // Waiting (see waits.h).
  void Delay(std::uint32_t ms) {
    loop_.CheckTermination();
    waits_->Delay(ms);
  }
  void IdleCheck() {
    loop_.CheckTermination();
    waits_->IdleCheck();
  }
  // The program did work that is no event (a byte taken or sent): the idle waits start over.
  void NoteActivity() { waits_->NoteActivity(); }
  void WakeBy(std::uint64_t steadyMs) { waits_->WakeBy(steadyMs); }
  void WaitForKeyOrEvent() { waits_->WaitForKeyOrEvent(); }

  // The screen: drawn by every wait that lasts, and at most every 20 ms otherwise.
  void RefreshDisplay(bool force) { draw_.Refresh(force); }
  void Bell();
  // The user's terminal goes to another program for a while, and comes back fully redrawn.
  void SuspendDisplay();
  void ResumeDisplay();

  // Credit for a virtual link's receive side (see ComPort).
  void AddReceiveCredit(int port, int n);
  void SetReceiveCredit(int port, int n, int deviceReserve);

  // Signals: the signal source asks; the program ends at its next key check (see Loop).
  void RequestTermination(int signalNumber) { loop_.RequestTermination(signalNumber); }
  // A source has something for the program (keys, a new terminal size): ends a wait.
  void NotifyEvent() { events_.Signal(); }
  void SetTerminationHook(std::function<void(int)> hook) {
    loop_.SetTerminationHook(std::move(hook));
  }
  void SetEmergencyExit(std::function<void(int)> exit) { loop_.SetEmergencyExit(std::move(exit)); }
  void CheckTermination() { loop_.CheckTermination(); }
  // A signal has asked the program to end (for waits that cannot end it themselves).
  bool TerminationPending() const { return loop_.TerminationPending(); }

  // A source the waits look at besides the links.
  void AddSource(IoSource* source) { loop_.AddSource(source); }
  // Hands the links what the program last asked of them (the last bytes, then DTR), for as
  // long as a hang-up would wait.
  void StopIo();
  // One pass over every link (inline machines make one at each wait).
  void ServiceIo() { waits_->Pass(); }
  // Returns once the links have had a whole pass after the call.
  void WaitIoPass() { waits_->AwaitIoPass(); }
  // Until the descriptor is readable (true) or maxMs; fd -1: for maxMs. The links go on being
  // served meanwhile: a command that runs does not stop the line being read.
  bool AwaitDescriptor(int fd, std::uint32_t maxMs) { return waits_->AwaitDescriptor(fd, maxMs); }
  // While a program runs on the user's terminal, standard input is its, not the keyboard's.
  void PauseSources(bool paused);
  // While a command runs with its input and output on a COM port, the port's link talks to
  // that descriptor instead of the UART; -1 ends it.
  void BridgePort(int port, int fd);
  // Ends the bridge: what the command left unread at commandFd, its end of it, is received
  // from the port as if it came now (see ComPort::EndBridge).
  void EndBridge(int port, int commandFd);

  Link* LinkOf(int port) { return &ports_[port].link(); }

  Clock& clock;
  Keyboard keyboard;
  Printer printer;
  // What the links report on their own (a device gone or back, a peer that closed).
  NoticeBoard notices;

 private:
  void Transmitted(std::size_t queued) override { waits_->NoteTransmit(queued); }
  void LinesWritten() override { waits_->LinesWritten(); }
  void TransmitterFull(Uart& uart) override { waits_->AwaitWireRoom(uart); }

  const bool inlineIo_;
  SystemPoller poller_;
  Events events_;
  std::array<ComPort, 2> ports_;
  DrawPacing draw_;
  Loop loop_;
  std::unique_ptr<Waits> waits_;
};

}  // namespace quorvel::pc
