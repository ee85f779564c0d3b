// A real serial device behind the port (/dev/ttyUSB0, /dev/ttyS0): opened without becoming
// our controlling terminal, locked (see tty_lock.h), raw (no XON/XOFF, no CR/LF
// translation), set to the speed and framing the UART is programmed with (or a fixed speed
// of the setting's, DEVICE@SPEED; a rate without a termios constant exactly), its DTR and RTS
// driven and its DCD/DSR/CTS/RI read back when they change (line_watch.h). It is always read,
// credit or not: the kernel's buffer would drop bytes unseen. The device's own settings are put
// back when it closes. A device that goes away (a USB adapter unplugged) gives DCD off; it is
// opened again as soon as its path is back (looked for once a second), or at the next settings
// change or DTR raise.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/line_watch.h"
#include "link/net.h"
#include "link/tty_lock.h"
#include "pc/clock.h"
#include "pc/link.h"

namespace quorvel::link {

struct TtyOptions {
  std::string lockDirectory = kLockDirectory;
  // Where the links live whose own names are locked as well (LockFileNames).
  std::string linkDirectory = kDeviceDirectory;
  // The device's line speed whatever the program sets (DEVICE@SPEED); 0: the UART's speed.
  std::uint32_t fixedSpeed = 0;
  // The clock of the link's timers; none: the system's steady clock.
  pc::Clock* clock = nullptr;
  // What tells the modem lines of the device opened as fd; none: its own driver.
  std::function<std::unique_ptr<LineDriver>(int fd)> lineDriver;
};

// The termios speed constant nearest to a rate.
speed_t NearestSpeed(std::uint32_t baud);
// Raw mode with the framing of the settings.
void MakeRawTermios(termios& t, const pc::LineSettings& settings);

class TtyLink final : public pc::Link {
 public:
  // How often the lines are looked at where the driver cannot say when they change.
  static constexpr std::uint64_t kLinesPollMs = 1000;
  static constexpr std::uint64_t kReopenMs = 1000;  // how often a vanished device is looked for

  static std::unique_ptr<TtyLink> Open(const std::string& device, const TtyOptions& options,
                                       std::string& error);
  ~TtyLink() override;

  std::string Name() const override { return device_; }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override {
    AddDescriptor(fds, fd_.Get(), mayRead, wantWrite);
  }
  int WakeFd() const override { return wakeFd_.Get(); }
  int TimerMs() const override;
  void Service() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  // The device's output queue is empty (tcdrain's question, asked without waiting).
  bool OutputDrained() const override;
  void SetModemControl(bool dtr, bool rts) override;
  pc::ModemLines GetModemLines() override { return lines_; }
  void ApplyLineSettings(const pc::LineSettings& settings) override;
  void SetBreak(bool on) override;
  // All of them, but on a pseudo-terminal, whose lines are tied and which takes no break.
  pc::CarriedLines Carried() const override {
    if (linesReadable_.load(std::memory_order_relaxed)) return {};
    return {false, false, false, false, false, false, false};
  }
  bool ReadUnderCredit() const override { return false; }
  bool ShortReadDrains() const override { return true; }
  std::vector<std::string> TakeNotices() override;

  bool Present() const { return static_cast<bool>(fd_); }

 private:
  TtyLink() = default;
  // Locks the device (resolving its path again) and opens it; nothing is left held on failure.
  bool OpenDevice(std::string& error);
  bool Lock(std::string& error);
  bool OpenLocked(std::string& error);
  void MaskBytes(std::uint8_t* buffer, std::size_t size) const;
  void Lost(int error);
  void Reopen();
  // False (errno set) when the device refused the settings.
  bool ApplyTermios();
  void ApplyModemControl();
  void PollLines();
  // The watch tells of every change itself.
  bool LinesWatched() const { return watch_ && !watch_->Over(); }
  std::uint64_t NowMs() const;

  std::string device_;  // as the user named it
  TtyOptions options_;
  std::string resolved_;                              // symlinks resolved
  std::vector<std::unique_ptr<LockFile>> lockFiles_;  // after both names (LockFileNames)
  UniqueFd fd_;
  UniqueFd wakeFd_;                   // an eventfd for as long as the link lives (WakeFd)
  std::unique_ptr<LineWatch> watch_;  // while the device is open
  termios original_{};
  bool originalKnown_ = false;
  pc::LineSettings settings_{1200, 8, 'N', 1};
  std::uint32_t fixedSpeed_ = 0;
  std::uint8_t mask_ = 0xFF;
  bool dtr_ = false;
  bool rts_ = false;
  // False on a pseudo-terminal: its lines are tied on. Also read by Carried, on the
  // program's thread.
  std::atomic<bool> linesReadable_{true};
  pc::ModemLines lines_;
  std::uint64_t nextLinesPollMs_ = 0;
  std::uint64_t nextReopenMs_ = 0;
  std::vector<std::string> notices_;
};

}  // namespace quorvel::link
