// The virtual PC the program runs on. The machine is its rooms, each with one job:
// - the bus (bus.h): I/O ports, the UARTs' and the 8259's registers, the CGA, memory with its
//   vector table, the registry of the program's interrupt routines;
// - a COM port each (com_port.h): the link behind the UART, its service, interrupt delivery
//   and receive credit;
// - the I/O thread (io_thread.h): waits on every source and passes over the ports while the
//   program runs; the table of every field shared between threads is at its top;
// - the waits (waits.h): idle detection, delays, the waits for an event, and (draw_pacing.h)
//   when the screen is drawn. On the real clock they run beside the I/O thread
//   (threaded_waits.h); a test machine waits inline on virtual time (inline_waits.h).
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
#include "pc/io_thread.h"
#include "pc/keyboard.h"
#include "pc/link.h"
#include "pc/notices.h"
#include "pc/poller.h"
#include "pc/printer.h"
#include "pc/waits.h"

namespace quorvel::pc {

struct MachineOptions {
  Clock* clock = nullptr;
  std::array<std::unique_ptr<Link>, 2> links;  // COM1, COM2; null means nothing attached
  Display* display = nullptr;
  // Tests: no I/O thread; links are served inline whenever the program waits.
  bool inlineIo = false;
  // Not inline: the waits run the links themselves, sleeping in this poller (a test's, on
  // virtual time), and no I/O thread runs. Null: the waits run beside the I/O thread.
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
    io_.CheckTermination();
    waits_->Delay(ms);
  }
  void IdleCheck() {
    io_.CheckTermination();
    waits_->IdleCheck();
  }
  void NoteActivity() { waits_->NoteActivity(); }
  void NoteProgramActivity() { waits_->NoteProgramActivity(); }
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

  // Signals: the I/O thread asks; the program ends at its next key check (see IoThread).
  void RequestTermination(int signalNumber) { io_.RequestTermination(signalNumber); }
  // A source of the I/O thread has something for the program (keys, a new terminal size):
  // wakes a program that waits.
  void NotifyEvent() { events_.Signal(); }
  void SetTerminationHook(std::function<void(int)> hook) {
    io_.SetTerminationHook(std::move(hook));
  }
  void SetEmergencyExit(std::function<void(int)> exit) { io_.SetEmergencyExit(std::move(exit)); }
  void CheckTermination() { io_.CheckTermination(); }
  // A signal has asked the program to end (for waits that cannot end it themselves).
  bool TerminationPending() const { return io_.TerminationPending(); }

  // A source the I/O thread waits on besides the links; add them before StartIo.
  void AddSource(IoSource* source) { io_.AddSource(source); }
  void StartIo();
  // Stops the I/O thread after handing the links what the program last asked of them.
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
  void LinesWritten() override { io_.Kick(); }
  void TransmitterFull(Uart& uart) override { waits_->AwaitWireRoom(uart); }

  const bool inlineIo_;
  const bool loopWaits_;  // the waits run the links themselves (LoopWaits); no I/O thread
  Events events_;
  std::array<ComPort, 2> ports_;
  DrawPacing draw_;
  IoThread io_;
  std::unique_ptr<Waits> waits_;
};

}  // namespace quorvel::pc
