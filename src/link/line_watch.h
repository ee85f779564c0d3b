// The modem lines of a serial device (DCD, DSR, CTS, RI), watched on a thread of their own:
// the driver wakes it when one of them changes (TIOCMIWAIT; USB serial drivers and the 8250
// support it), so that nothing looks at lines that stand still. The thread makes the wake
// descriptor readable, which the program's waits poll; the next pass reads the lines. Where
// the driver cannot tell (a pseudo-terminal, whose lines are tied on anyway, refuses the
// request) the thread ends and the link polls the lines slowly instead.
//
// Ending the thread: closing the device does not wake a waiter (the request holds its own
// reference to the open file and waits on until a line changes), nor does a hang-up by
// itself; a signal does. The thread waits with only its wake-up signal (SIGURG) open, whose
// handler does nothing and lets the request return EINTR; since a signal sent just before the
// thread enters the request is lost, it is sent again until the thread has ended.
//
// Fields shared between the watching thread and the pass: changed_ and over_ are
// atomic (the thread stores, the pass reads); the wake descriptor is the kernel's; stop_ is
// set by the owner before it wakes the thread, which reads it; ended_ is under endMutex_.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel::link {

// What the watch asks of the device: the seam that a test fills with a fake driver.
class LineDriver {
 public:
  virtual ~LineDriver() = default;
  enum class Change {
    kChanged,  // a line changed
    kWoken,    // Wake ended the wait
    kRefused,  // the driver cannot tell
    kFailed,   // the device failed (it went away): its reads say why
  };
  // On the watching thread: blocks until DCD, DSR, CTS or RI changes, or Wake.
  virtual Change AwaitChange() = 0;
  // From another thread: an AwaitChange under way on the thread named returns kWoken. One
  // that comes before the wait begins may be lost: the watch wakes again until it has ended.
  // A driver that blocks in a system call has it interrupted by the wake-up signal.
  virtual void Wake(pthread_t waiter);
  // The lines as TIOCM_ bits; false (errno set) when the driver refuses to say.
  virtual bool Read(int& bits) = 0;
};

// The device's own driver, through a descriptor of its own (a duplicate of fd), so that the
// device closed or opened again under the same number is never what the thread waits on.
std::unique_ptr<LineDriver> DeviceLineDriver(int fd);

class LineWatch {
 public:
  // Starts the thread; every change it hears makes wakeFd (an eventfd) readable.
  LineWatch(std::unique_ptr<LineDriver> driver, int wakeFd);
  ~LineWatch();  // ends the thread, waking it as often as it takes
  LineWatch(const LineWatch&) = delete;
  LineWatch& operator=(const LineWatch&) = delete;

  LineDriver& Driver() { return *driver_; }
  // A change came since the last call. Asked at every pass: a plain load while none has.
  bool TakeChange() { return changed_.load(std::memory_order_relaxed) && changed_.exchange(false); }
  // The thread has ended by itself (the driver cannot tell, or failed): the lines are
  // polled from now on.
  bool Over() const { return over_.load(); }

 private:
  void Run();
  void Tell();

  std::unique_ptr<LineDriver> driver_;
  int wakeFd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::atomic<bool> over_{false};
  std::mutex endMutex_;
  std::condition_variable endCondition_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace quorvel::link
