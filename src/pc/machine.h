// The virtual PC the program runs on: I/O ports, two UARTs behind links, the 8259, the vector
// table, memory, the clock, the keyboard buffer and the I/O thread that moves bytes between
// the links and the UARTs and delivers their interrupts while the program runs. While the
// program waits, its own thread watches the links and does the same.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/display.h"
#include "pc/keyboard.h"
#include "pc/link.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/printer.h"
#include "pc/thread_waker.h"
#include "pc/uart.h"

namespace quorvel::pc {

namespace cga {
constexpr std::uint16_t kModePort = 0x3D8;
constexpr std::uint16_t kStatusPort = 0x3DA;
constexpr std::uint8_t kVideoEnable = 0x08;
constexpr std::uint8_t kStartMode = 0x29;  // 80 x 25 text, video on, blink on
}  // namespace cga

// The default hardware interrupt routine of the BIOS: it only ends the interrupt.
constexpr FarPointer kBiosDummyInterrupt{0xF000, 0xFF53};

// An inline machine (tests) found nothing more that could happen while the program waits.
class Stalled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MachineOptions {
  Clock* clock = nullptr;
  std::array<std::unique_ptr<Link>, 2> links;  // COM1, COM2; null means nothing attached
  Display* display = nullptr;
  // Tests: no I/O thread; links are served inline whenever the program waits.
  bool inlineIo = false;
  // Inline only: virtual milliseconds of waiting with nothing happening before Stalled.
  std::uint64_t stallLimitMs = 4'000'000;
  // Where LPT1 output goes: a file to append to, or "|command".
  std::string printer = "QUORVEL.PRN";
};

class Machine {
 public:
  explicit Machine(MachineOptions options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // I/O port space. The UART's registers are decoded inline: the interrupt routine reads two
  // of them for every byte received, and a call for each would cost more than the read.
  [[gnu::always_inline]] std::uint8_t In(std::uint16_t port) {
    if (Uart* uart = UartAt(port)) {
      const std::uint8_t value = uart->Read(port & 7);
      if ((port & 7) == uart::kLineStatus && !(value & uart::lsr::kThrEmpty)) AwaitWireRoom();
      return value;
    }
    return InOther(port);
  }
  void Out(std::uint16_t port, std::uint8_t value);
  // A receive routine's loop: the status read from lineStatusPort and, while it tells of data,
  // a byte read from dataPort, for at most max bytes. One step when the two are a UART's.
  std::size_t ReceiveRun(std::uint16_t lineStatusPort, std::uint16_t dataPort, std::uint8_t* out,
                         std::size_t max) {
    Uart* uart = UartAt(dataPort);
    if (uart && (dataPort & 7) == uart::kData && lineStatusPort == dataPort + uart::kLineStatus) {
      std::uint8_t status = uart::lsr::kThrEmpty;
      const std::size_t n = uart->ReceiveRun(out, max, status);
      if (!(status & uart::lsr::kThrEmpty)) AwaitWireRoom();
      return n;
    }
    std::size_t n = 0;
    while (n < max && (In(lineStatusPort) & uart::lsr::kDataReady))
      out[n++] = In(dataPort);
    return n;
  }

  // Bytes for the transmitter whose data register is dataPort, as a sender gives them: for
  // each, LSR read and, as it tells of room, THR written, in one step. Returns how many went
  // in; none when there is no room (or no UART there): then the registers one by one.
  [[gnu::always_inline]] std::size_t TransmitRun(std::uint16_t dataPort, const std::uint8_t* data,
                                                 std::size_t count) {
    Uart* uart = UartAt(dataPort);
    if (!uart || (dataPort & 7) != uart::kData) return 0;
    std::size_t queued = 0;
    const std::size_t taken = uart->TransmitRun(data, count, queued);
    if (taken > 0) NoteTransmit(queued);
    return taken;
  }

  // The vector table in memory at 0000:0000.
  FarPointer ReadVector(std::uint8_t number);
  void WriteVector(std::uint8_t number, FarPointer routine);
  // Gives a routine of the program an address that a vector can hold.
  FarPointer AddInterruptRoutine(std::function<void()> routine);

  // Waiting. Every wait of the program lands here, so that nothing burns a core, the screen
  // is drawn once the program sits still, and tests run on virtual time.
  void Delay(std::uint32_t ms);
  // A keyboard check found no key: after a few checks with nothing happening in between, the
  // machine blocks until a key, a byte or the next whole second of the clock. Programs check
  // once for every byte they take, so the usual case (something did happen) is inline.
  void IdleCheck() {
    CheckTermination();
    // The program sent something and is back at its keyboard check: it has finished the
    // packet or the answer (nothing sends a packet with key checks in between), which goes
    // out now rather than when the program next waits. A program that has sent again at
    // every check since is streaming (an ASCII upload checks the keyboard once a line): its
    // bytes go out at the first check that finds nothing new, or in batches of the kick
    // level, not in a write for every line.
    if (programSent_) {
      programSent_ = false;
      if (streaming_) {
        sendOwed_ = true;
      } else {
        streaming_ = true;
        ServiceIo();
      }
    } else if (streaming_) {
      streaming_ = false;
      if (sendOwed_) {
        sendOwed_ = false;
        ServiceIo();
      }
    }
    RefreshDisplay(false);
    const std::uint64_t events = events_.load(std::memory_order_acquire);
    const std::uint64_t activity = activity_.load(std::memory_order_relaxed) + programActivity_;
    if (events != seenEvents_ || activity != seenActivity_) {
      seenEvents_ = events;
      seenActivity_ = activity;
      idleChecks_ = 0;
      return;
    }
    if (++idleChecks_ >= kIdleChecksBeforeWait) IdleWait(events);
  }
  void NoteActivity() { activity_.fetch_add(1, std::memory_order_relaxed); }
  // The same from the program's own thread (a byte taken from its ring or sent), outside an
  // I/O pass: no locked instruction for every byte.
  void NoteProgramActivity() { ++programActivity_; }
  // A wait of the program ends at a time of its own, in milliseconds of the steady clock:
  // the machine's idle waits, which otherwise last to the next whole second, end by then.
  void WakeBy(std::uint64_t steadyMs) {
    if (wakeByMs_ == 0 || steadyMs < wakeByMs_) wakeByMs_ = steadyMs;
  }
  void WaitForKeyOrEvent();

  // The screen: drawn by every wait that lasts, and at most every 20 ms otherwise. The clock
  // is read on every 32nd unforced call only: busy loops call this for every byte.
  void RefreshDisplay(bool force) {
    if (!display_ || (!force && !virtualClock_ && (++refreshCalls_ & 31) != 0)) return;
    DrawIfDue(force);
  }
  void Bell();
  // The user's terminal goes to another program for a while, and comes back fully redrawn.
  void SuspendDisplay();
  void ResumeDisplay();
  CursorState Cursor() const;
  std::uint8_t CgaMode() const { return cgaMode_; }

  // Credit for a virtual link's receive side (see Uart).
  void AddReceiveCredit(int port, int n);
  void SetReceiveCredit(int port, int n);

  // Signals: the I/O thread asks; the main thread ends the program at its next key check
  // through the hook, which unwinds like any other end.
  void RequestTermination(int signalNumber);
  // A source of the I/O thread has something for the program (keys, a new terminal size):
  // wakes a program that waits.
  void NotifyEvent() { SignalEvent(); }
  void SetTerminationHook(std::function<void(int)> hook) { terminationHook_ = std::move(hook); }
  // Called on the I/O thread when the main thread has not ended a few seconds after a
  // termination request: the last resort that restores the terminal and exits.
  void SetEmergencyExit(std::function<void(int)> exit) { emergencyExit_ = std::move(exit); }
  void CheckTermination() {
    if (terminationSignal_.load() != 0) Terminate();
  }
  // A signal has asked the program to end (for waits that cannot end it themselves).
  bool TerminationPending() const { return terminationSignal_.load() != 0; }

  // A source the I/O thread waits on besides the links; add them before StartIo.
  void AddSource(IoSource* source) { sources_.push_back(source); }
  void StartIo();
  // Stops the I/O thread after handing the links what the program last asked of them.
  void StopIo();
  // One pass over every link (inline machines call it at each wait).
  void ServiceIo();
  // Returns once the I/O thread has made a whole pass after the call.
  void WaitIoPass();
  // While a program runs on the user's terminal, standard input is its, not the keyboard's.
  void PauseSources(bool paused);
  // While a command runs with its input and output on a COM port, the port's link talks to
  // that descriptor instead of the UART; -1 ends it.
  void BridgePort(int port, int fd);

  Link* LinkOf(int port) { return links_[port].get(); }
  Uart& UartOf(int port) { return port == 0 ? com1 : com2; }

  Clock& clock;
  Memory memory;
  InterruptController pic;
  Uart com1{0x3F8, 4};
  Uart com2{0x2F8, 3};
  Keyboard keyboard;
  Printer printer;

 private:
  struct PortLink {
    std::vector<std::uint8_t> transmitPending;
    // What the last read brought, from receiveRead up to receiveEnd.
    std::vector<std::uint8_t> receivePending = std::vector<std::uint8_t>(4096);
    std::size_t receiveRead = 0;
    std::size_t receiveEnd = 0;
    UartControl applied;
    bool controlKnown = false;
    ModemLines lines;
    bool linesKnown = false;
    std::atomic<bool> starvedOfCredit{false};  // read by the program when it returns credit
    bool transmitHeld = false;                 // the I/O thread left queued bytes to the program
    int bridgeFd = -1;
    std::vector<std::uint8_t> toBridge;
    // The count of polls when a short read last emptied the link.
    std::uint64_t drainedAtPoll = ~std::uint64_t{0};
    // The program's wait sleeps in a read of this link (ReadInWait): no pass touches it.
    bool readInWait = false;
  };

  Uart* UartAt(std::uint16_t port) {
    const std::uint16_t base = port & static_cast<std::uint16_t>(~7u);
    if (base == com1.Base()) return &com1;
    if (base == com2.Base()) return &com2;
    return nullptr;
  }
  // Checks of an empty keyboard with nothing else happening before the machine blocks.
  static constexpr int kIdleChecksBeforeWait = 3;
  // Transmit bytes batch up in the UART until the program waits or this many are queued.
  static constexpr std::size_t kTransmitKickLevel = 512;
  static constexpr std::size_t kStreamingWriteLevel = Uart::kTransmitQueueLimit / 2;
  // A byte went onto a transmit queue, which now holds queued bytes.
  void NoteTransmit(std::size_t queued) {
    // An interrupt routine may send from the I/O thread; outside a pass it is the program.
    if (passOwner_.load(std::memory_order_relaxed) == ThisThreadMark()) {
      NoteActivity();
    } else {
      NoteProgramActivity();
      programSent_ = true;
      // A streaming program hands over its bytes itself, half a queue at a time: waking the
      // I/O thread for every batch would cost two thread switches each.
      if (streaming_) {
        if (queued >= kStreamingWriteLevel) ServiceIo();
        return;
      }
    }
    if (queued >= kTransmitKickLevel) Kick();
  }
  void IdleWait(std::uint64_t seenEvents);
  void DrawIfDue(bool force);
  // The program is about to sit still: the screen shows what it wrote once the wait has
  // lasted a moment (kWaitDrawAfterMs). Returns what DrawOwed does.
  int DrawBeforeWait();
  // Draws what a wait owes once it is due; returns the milliseconds until then (-1: nothing
  // is owed).
  int DrawOwed();
  void Terminate();
  // The program found the transmitter full.
  void AwaitWireRoom();
  std::uint8_t InOther(std::uint16_t port);
  void ServicePort(int port);
  bool TransmitDue(int port);
  void ServiceBridge(int port);
  void SyncControl(int port);
  // line: the port's device read, whose bytes go on arriving while the routine runs.
  void DeliverInterrupts(int port, PortLink* line = nullptr);
  void SignalEvent();
  void Kick();
  void IoThreadMain();
  bool WaitUntilEvent(std::uint64_t seenEvents, std::uint32_t maxMs);
  // A key, a byte, a line change or a termination request since the count seenEvents.
  bool EventSince(std::uint64_t seenEvents) const;
  bool WatchLinksUntil(std::uint64_t seenEvents, std::uint32_t maxMs);
  // The port whose link a wait can sleep in a read of, having nothing else to watch, or -1.
  // Marks it readInWait; timeout is shortened to the link's own timer.
  int PortToReadInWait(int& timeout);
  // False when the waker's timer could not be set and nothing was read: the wait polls.
  bool ReadInWait(int port, std::uint64_t seenEvents, ThreadWaker::TimePoint wakeAt);
  void PollInWait(std::vector<pollfd>& fds, int timeout, int drawIn, bool wakeable);
  // The program sleeps in a read and may have missed its wake-up signal (it came between the
  // last look and the read): the I/O thread's regular look sends another.
  void WakeReaderIfOverdue();
  // The links' part of a poll set (links false: only bridges), under the service lock.
  void AddLinkPollFds(std::vector<pollfd>& fds, int& timeout, bool links);
  bool AnyPortBridged();
  std::uint32_t IdleWaitLimitMs();
  void InlineWait(std::uint32_t ms);

  const bool virtualClock_;  // asked once: busy loops draw through RefreshDisplay
  std::array<std::unique_ptr<Link>, 2> links_;
  std::array<PortLink, 2> portLinks_;
  Display* display_;
  bool inlineIo_;
  std::uint64_t stallLimitMs_;
  std::uint64_t stalledMs_ = 0;
  std::vector<IoSource*> sources_;

  std::uint8_t cgaMode_ = cga::kStartMode;
  std::uint8_t cgaStatus_ = 0;
  std::uint64_t lastDrawMs_ = 0;
  bool drawOwed_ = false;  // a wait began before the screen was drawn
  std::uint64_t drawDueMs_ = 0;
  unsigned refreshCalls_ = 0;

  std::mutex vectorMutex_;
  std::vector<std::function<void()>> routines_;

  std::mutex serviceMutex_;  // one pass of ServiceIo at a time
  // The thread in a pass (its ThisThreadMark), if any.
  std::atomic<const void*> passOwner_{nullptr};
  bool delivered_ = false;  // an interrupt was delivered in this pass

  // Events: a key, a byte or a change of the modem lines arrived. The I/O thread writes the
  // count and the program reads it on every keyboard check: it has a cache line of its own,
  // apart from the lock and from what only the program touches.
  alignas(64) std::atomic<std::uint64_t> events_{0};
  alignas(64) std::mutex eventMutex_;
  std::condition_variable eventCondition_;
  alignas(64) std::atomic<std::uint64_t> activity_{0};
  std::uint64_t programActivity_ = 0;
  bool programSent_ = false;  // the program put bytes in a transmitter since its last check
  bool streaming_ = false;    // ... and at the check before
  bool sendOwed_ = false;     // a streaming program's bytes wait for the next quiet check
  std::uint64_t seenEvents_ = 0;
  std::uint64_t seenActivity_ = 0;
  int idleChecks_ = 0;
  std::atomic<bool> programWaiting_{false};
  std::uint64_t wakeByMs_ = 0;  // 0: none asked for

  std::condition_variable transmitRoom_;

  std::atomic<int> terminationSignal_{0};
  std::function<void(int)> terminationHook_;
  std::function<void(int)> emergencyExit_;
  std::atomic<std::uint64_t> terminationAskedMs_{0};

  std::atomic<bool> sourcesPaused_{false};
  std::atomic<std::uint64_t> ioPasses_{0};
  std::condition_variable ioPassDone_;

  int wakeFd_ = -1;
  // The program's wait may watch the links itself (WatchLinksUntil); then the I/O thread
  // leaves them alone and wakes it through programWakeFd_ when another source has news.
  int programWakeFd_ = -1;
  // Ends the program's wait when a drawing is due, and its sleep in a read (ReadInWait) when
  // the wait is over or another source has news.
  ThreadWaker waker_;
  std::atomic<bool> programReadsLink_{false};
  std::atomic<std::uint64_t> readWaitSeenEvents_{0};
  std::atomic<std::int64_t> readWaitEndsNs_{0};
  std::atomic<bool> programWatchesLinks_{false};
  std::atomic<std::uint64_t> programLinkWaits_{0};  // waits of the program that watched them
  std::atomic<std::uint64_t> linkPolls_{0};         // polls of either thread, links or not
  std::atomic<std::thread::id> watchingThread_{};
  std::atomic<bool> ioWatchesLinks_{true};
  std::atomic<bool> running_{false};
  std::thread ioThread_;
};

}  // namespace quorvel::pc
