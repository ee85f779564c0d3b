// What stands behind a COM port. The UART never sees a file descriptor: a link is a handful
// of hooks, called in a pass over its port by the program's waits (or inline by a test
// machine), never concurrently.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::pc {

struct LineSettings {
  std::uint32_t baud = 1200;
  int dataBits = 7;   // 5..8
  char parity = 'O';  // 'N', 'O', 'E', 'M' (mark) or 'S' (space)
  int stopBits = 2;   // 1 or 2
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  friend bool operator==(const ModemLines&, const ModemLines&) = default;
};

// The lines a link really carries. One it lacks is tied (DCD, DSR and CTS on, RI off, as on a
// cable without the wires) or leads nowhere (DTR, RTS, a break): what the UART shows of it
// says nothing about the far end.
struct CarriedLines {
  bool dcd = true, dsr = true, cts = true, ri = true;
  bool dtr = true, rts = true, lineBreak = true;
  friend bool operator==(const CarriedLines&, const CarriedLines&) = default;
};

class Link {
 public:
  virtual ~Link() = default;

  // A short name for messages ("modem", "/dev/ttyUSB0", "none").
  virtual std::string Name() const = 0;

  // Adds what the waits poll for this link. mayRead: the UART can take received
  // bytes now; wantWrite: bytes the link refused are waiting (then a POLLOUT among them, or
  // the bytes are offered again soon). None: nothing to wait for.
  virtual void AddPollFds(std::vector<pollfd>& /*fds*/, bool /*mayRead*/,
                          bool /*wantWrite*/) const {}
  // A descriptor that becomes readable when the link has something for a pass that its other
  // descriptors do not show (a modem line changed, heard on a thread of the link's), or -1.
  // It lives as long as the link. The waits poll it always, drain it and make a pass.
  virtual int WakeFd() const { return -1; }
  // Milliseconds until the link wants Service() called again without any event, or -1.
  virtual int TimerMs() const { return -1; }
  // Called in every pass: timers, housekeeping.
  virtual void Service() {}

  // Takes up to max received bytes without blocking; returns how many.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
  // True when a read that returns fewer bytes than asked for has taken all there was, so
  // that the next read can wait for the descriptor (a plain device or pty). A link that
  // keeps bytes of its own (decoded, held back) says false.
  virtual bool ShortReadDrains() const { return false; }
  // Offers bytes to send without blocking; returns how many were taken.
  virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;
  // Everything written has left the link's own buffers and the kernel's for the line (a
  // hang-up waits for it, a while).
  virtual bool OutputDrained() const { return true; }

  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual ModemLines GetModemLines() = 0;
  virtual void ApplyLineSettings(const LineSettings& settings) = 0;
  virtual void SetBreak(bool on) = 0;
  // Which lines are real on this link. Asked from the program's thread at any time: the
  // answer must not need the pass.
  virtual CarriedLines Carried() const { return {}; }

  // A virtual link is read only as fast as the program empties its ring (under credit),
  // never so far that the ring would throttle its remote; a real serial device as far as the
  // ring has room, its remote throttled by XOFF as the ring fills (ComPort::SetReceiveCredit).
  virtual bool ReadUnderCredit() const { return true; }

  // Problems the link met on its own (a device that went away), for the user once the
  // screen is given back.
  virtual std::vector<std::string> TakeNotices() { return {}; }

 protected:
  // AddPollFds for a link that reads and writes one descriptor (-1: none).
  static void AddDescriptor(std::vector<pollfd>& fds, int fd, bool mayRead, bool wantWrite) {
    // Even with no events asked for: a hang-up still ends the poll.
    const auto events = static_cast<short>((mayRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    if (fd >= 0) fds.push_back({fd, events, 0});
  }
};

// Nothing attached: bytes sent vanish, nothing arrives, every modem line is low.
class NullLink final : public Link {
 public:
  std::string Name() const override { return "none"; }
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  std::size_t Write(const std::uint8_t*, std::size_t size) override { return size; }
  void SetModemControl(bool, bool) override {}
  ModemLines GetModemLines() override { return {}; }
  void ApplyLineSettings(const LineSettings&) override {}
  void SetBreak(bool) override {}
  CarriedLines Carried() const override {
    return {false, false, false, false, false, false, false};
  }
};

}  // namespace quorvel::pc
