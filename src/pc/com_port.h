// A COM port: its UART on the bus and the link behind it. A pass over the port (Service) moves
// bytes between the two, keeps the link's lines and settings in step with the registers and
// delivers the UART's interrupts to the program's routine. Passes come from the program's
// waits (Loop::Pass), between the program's own steps, which call the credit routines.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/events.h"
#include "pc/link.h"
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
    bool delivered = false;   // an interrupt was delivered
  };
  void Service(Pass& pass);

  // The port's part of a poll set, and how soon the pass is wanted without any of them.
  void AddPollFds(std::vector<pollfd>& fds, int& timeout);

  // Credit for the receive side: how many more bytes the UART may take from the link. The
  // driver adds one for every byte it takes out of its ring; the program cannot observe it.
  void AddReceiveCredit(int n) { credit_ += n; }
  // A virtual link stays within the credit, so that the ring never has to throttle its
  // remote. A device may also use the reserve beyond it: its remote is throttled by the XOFF
  // the ring sends as the reserve fills, and what the remote sends after that waits in the
  // device's kernel buffer instead of overrunning the ring.
  // Until a credit is set, a device is read as the chip would be, whatever comes.
  void SetReceiveCredit(int n, int deviceReserve) {
    deviceReserve_ = deviceReserve;
    credit_ = n;
    deviceHeld_ = true;
  }

  // While a command runs with its input and output on the port, the link talks to that
  // descriptor instead of the UART.
  void Bridge(int fd);
  // Ends the bridge. What the remote sent that the command never read (still waiting at
  // commandFd, the command's end of the bridge, or not yet written to it) is typed ahead: it
  // reaches the UART before anything more from the link.
  void EndBridge(int commandFd);
  bool Bridged() const { return bridgeFd_ >= 0; }

  // Bytes or line changes the program made that have not reached the line yet.
  bool OutputPending() const;

 private:
  void ServiceBridge();
  void UpdateModemLines();
  void SyncControl();
  // Bytes to the link and line changes in their places among them.
  void Transmit();
  // The line changes whose bytes have gone.
  void ApplyLineChanges();
  bool LineChangeHeld(const LineChange& change, std::uint64_t now);
  // line true: the device read's bytes go on arriving while the routine runs.
  void DeliverInterrupts(Pass& pass, bool line);
  void Receive(Pass& pass);
  int DeviceCredit() const {
    if (!deviceHeld_) return static_cast<int>(receivePending_.size());
    return credit_ + deviceReserve_;
  }

  // How many bytes a device may be read for now.
  int DeviceRoom() const;

  Bus& bus_;
  Uart& uart_;
  std::unique_ptr<Link> link_;
  Events& events_;
  Clock& clock_;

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
  int bridgeFd_ = -1;
  std::vector<std::uint8_t> toBridge_;
  // What a bridge gave back unread, to be received before the link is read again.
  std::vector<std::uint8_t> typeAhead_;
  // The count of polls when a short read last emptied the link.
  std::uint64_t drainedAtPoll_ = ~std::uint64_t{0};
  int credit_ = 0;
  int deviceReserve_ = 0;
  bool deviceHeld_ = false;
};

}  // namespace quorvel::pc
