// A COM port: its UART on the bus and the link behind it. A pass over the port (Service) moves
// bytes between the two, keeps the link's lines and settings in step with the registers and
// delivers the UART's interrupts to the program's routine. Passes come from the I/O thread or
// the program's waiting thread, one at a time (IoThread::Pass); the program's own thread calls
// the credit routines at any time.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/events.h"
#include "pc/link.h"
#include "pc/sleeping_read.h"
#include "pc/uart.h"

namespace quorvel::pc {

class ComPort {
 public:
  // Transmit bytes batch up in the UART until the program waits or this many are queued.
  static constexpr std::size_t kTransmitKickLevel = 512;

  // A hang-up (DTR dropped, a break begun) waits this long at most for the bytes before it
  // to leave the link, and is then made without the rest.
  static constexpr std::uint64_t kHangUpWaitMs = 3000;

  ComPort(Bus& bus, Uart& uart, std::unique_ptr<Link> link, Events& events, Clock& clock);

  Link& link() { return *link_; }
  Uart& uart() { return uart_; }

  // What a pass over the ports knows and gathers.
  struct Pass {
    std::uint64_t polls = 0;  // the count of link polls as it began
    bool onIoThread = false;  // the I/O thread's own pass
    bool delivered = false;   // an interrupt was delivered
  };
  void Service(Pass& pass);

  // The port's part of a poll set (links false: only a bridge), under the pass lock.
  void AddPollFds(std::vector<pollfd>& fds, int& timeout, bool links);

  // Credit for the receive side: how many more bytes the UART may take from the link. The
  // driver adds one for every byte it takes out of its ring; the program cannot observe it.
  // True when the I/O thread should look again: the link waits for credit, and now has
  // enough of it.
  bool AddReceiveCredit(int n);
  // A virtual link stays within the credit, so that the ring never has to throttle its
  // remote. A device may also use the reserve beyond it: its remote is throttled by the XOFF
  // the ring sends as the reserve fills, and what the remote sends after that waits in the
  // device's kernel buffer instead of overrunning the ring.
  // Until a credit is set, a device is read as the chip would be, whatever comes.
  void SetReceiveCredit(int n, int deviceReserve) {
    deviceReserve_.store(deviceReserve, std::memory_order_relaxed);
    credit_.store(n, std::memory_order_release);
    deviceHeld_.store(true, std::memory_order_release);
  }

  // While a command runs with its input and output on the port, the link talks to that
  // descriptor instead of the UART. Under the pass lock.
  void Bridge(int fd);
  // Ends the bridge. What the remote sent that the command never read (still waiting at
  // commandFd, the command's end of the bridge, or not yet written to it) is typed ahead: it
  // reaches the UART before anything more from the link. Under the pass lock.
  void EndBridge(int commandFd);
  bool Bridged() const { return bridgeFd_ >= 0; }

  // How a wait with nothing else to do could watch the port, under the pass lock: nothing to
  // watch; only by sleeping in a read of its link (a device, nothing to send, nothing left
  // unread); or only by polling.
  enum class Watch { kNothing, kSleepInRead, kPoll };
  Watch WatchInWait() const;
  // Bytes or line changes the program made that have not reached the line yet.
  bool OutputPending() const;
  // The wait sleeps in the link's read: no pass touches the port meanwhile. Begin and End are
  // under the pass lock, the read not. End takes what the read returned and the poll count.
  void BeginReadInWait() { readInWait_ = true; }
  long ReadInWait();
  void EndReadInWait(long got, std::uint64_t polls);

 private:
  bool TransmitDue(const Pass& pass);
  void ServiceBridge();
  void UpdateModemLines();
  void SyncControl();
  // Bytes to the link and line changes in their places among them.
  void Transmit(Pass& pass);
  // The line changes whose bytes have gone.
  void ApplyLineChanges();
  bool LineChangeHeld(const LineChange& change, std::uint64_t now);
  // line true: the device read's bytes go on arriving while the routine runs.
  void DeliverInterrupts(Pass& pass, bool line);
  void Receive(Pass& pass);
  int Credit() const { return credit_.load(std::memory_order_acquire); }
  void TakeDeviceCredit(std::size_t n) {
    credit_.fetch_sub(static_cast<int>(n), std::memory_order_acq_rel);
  }
  int DeviceCredit() const {
    if (!deviceHeld_.load(std::memory_order_acquire))
      return static_cast<int>(receivePending_.size());
    return Credit() + deviceReserve_.load(std::memory_order_relaxed);
  }

  // How many bytes a device may be read for now.
  int DeviceRoom() const;
  // The link has something for a poll to watch: a descriptor or a timer.
  bool Watched() const;

  Bus& bus_;
  Uart& uart_;
  std::unique_ptr<Link> link_;
  SleepingRead* sleeper_;  // the link, when a wait can sleep in its read
  Events& events_;
  Clock& clock_;
  mutable std::vector<pollfd> scratch_;

  std::vector<std::uint8_t> transmitPending_;
  // What the last read brought, from receiveRead_ up to receiveEnd_.
  std::vector<std::uint8_t> receivePending_ = std::vector<std::uint8_t>(4096);
  std::size_t receiveRead_ = 0;
  std::size_t receiveEnd_ = 0;
  UartControl applied_;
  bool controlKnown_ = false;
  bool lineChangeHeld_ = false;  // the next change waits for its bytes or its time
  // The last change made on the line: when the port saw it, and when it was made. The next
  // one, when the program made it while this one was held, keeps its distance from it, so
  // that a DTR drop that waited for its bytes still lasts as long as the program held it.
  std::uint64_t lastChangeSeenMs_ = 0;
  std::uint64_t lastChangeMadeMs_ = 0;
  bool changeMade_ = false;
  ModemLines lines_;
  bool linesKnown_ = false;
  bool transmitHeld_ = false;  // the I/O thread left queued bytes to the program
  int bridgeFd_ = -1;
  std::vector<std::uint8_t> toBridge_;
  // What a bridge gave back unread, to be received before the link is read again.
  std::vector<std::uint8_t> typeAhead_;
  // The count of polls when a short read last emptied the link.
  std::uint64_t drainedAtPoll_ = ~std::uint64_t{0};
  bool readInWait_ = false;
  std::atomic<int> credit_{0};
  std::atomic<int> deviceReserve_{0};
  std::atomic<bool> deviceHeld_{false};
  std::atomic<bool> starvedOfCredit_{false};  // read by the program when it returns credit
};

}  // namespace quorvel::pc
