// What stands behind a COM port. The UART never sees a file descriptor: a link is a handful
// of hooks, called on the I/O thread or the program's waiting thread (or inline by a test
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

class Link {
 public:
  virtual ~Link() = default;

  // A short name for messages ("modem", "/dev/ttyUSB0", "none").
  virtual std::string Name() const = 0;

  // The descriptor the I/O thread waits on for input, or -1 (nothing to wait for).
  virtual int ReadFd() const { return -1; }
  // The descriptor that has to become writable before Write can take more, or -1.
  virtual int WriteFd() const { return -1; }
  // Adds what the I/O thread waits on for this link. mayRead: the UART can take received
  // bytes now; wantWrite: bytes the link refused are waiting. A link with more than one
  // descriptor (a listening socket beside the data socket) overrides it.
  virtual void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const {
    const int readFd = ReadFd();
    const int writeFd = WriteFd();
    const short readEvents = mayRead ? POLLIN : 0;
    if (readFd >= 0 && readFd == writeFd) {
      fds.push_back({readFd, static_cast<short>(readEvents | (wantWrite ? POLLOUT : 0)), 0});
      return;
    }
    if (readFd >= 0 && readEvents) fds.push_back({readFd, readEvents, 0});
    if (writeFd >= 0 && wantWrite) fds.push_back({writeFd, POLLOUT, 0});
  }
  // Milliseconds until the link wants Service() called again without any event, or -1.
  virtual int TimerMs() const { return -1; }
  // Called after every wait of the I/O thread: timers, housekeeping.
  virtual void Service() {}

  // Takes up to max received bytes without blocking; returns how many.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
  // True when a read that returns fewer bytes than asked for has taken all there was, so
  // that the next read can wait for the descriptor (a plain device or pty). A link that
  // keeps bytes of its own (decoded, held back) says false.
  virtual bool ShortReadDrains() const { return false; }
  // A read that sleeps until bytes come, for a wait with nothing else to watch: the byte wakes
  // the thread straight into the read, where a poll would need a return and a read after it.
  // Returns how many bytes it took, 0 when a signal ended it first, or -1 when the link could
  // not be read so (then Read says why, and CanWaitInRead is false from then on).
  virtual bool CanWaitInRead() const { return false; }
  virtual long ReadWaiting(std::uint8_t* /*buffer*/, std::size_t /*max*/) { return -1; }
  // Offers bytes to send without blocking; returns how many were taken.
  virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;

  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual ModemLines GetModemLines() = 0;
  virtual void ApplyLineSettings(const LineSettings& settings) = 0;
  virtual void SetBreak(bool on) = 0;

  // A virtual link is read only as fast as the program empties its ring (under credit);
  // a real serial device must always be read, or its kernel buffer drops bytes unseen.
  virtual bool ReadUnderCredit() const { return true; }

  // Problems the link met on its own (a device that went away), for the user once the
  // screen is given back.
  virtual std::vector<std::string> TakeNotices() { return {}; }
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
};

}  // namespace quorvel::pc
