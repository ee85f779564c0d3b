// Wakes one thread out of a blocking read or a poll, at once or at a set time. It is a signal
// whose handler does nothing, so that the call it lands in returns EINTR. The thread keeps the
// signal blocked except inside such a call (Window, OpenMask): one that comes late waits for
// the next of them and never interrupts anything else the thread does.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorvel::pc {

class ThreadWaker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A time as the waker keeps it: nanoseconds of the steady clock, which fit an atomic.
  static std::int64_t Nanoseconds(TimePoint t);

  // The signal, and the handler that does nothing (without SA_RESTART), for another thread
  // that is woken out of a blocking call the same way (pthread_kill). False if not installed.
  static int Signal();
  static bool InstallHandler();

  ThreadWaker() = default;
  ~ThreadWaker();
  ThreadWaker(const ThreadWaker&) = delete;
  ThreadWaker& operator=(const ThreadWaker&) = delete;

  // Makes the calling thread the one to wake (tried once for each thread that asks in turn);
  // false when the system gives no timer for it, and then nothing else here may be used.
  bool AttachHere();

  // Rings no later than due (steady_clock is CLOCK_MONOTONIC). A timer set for later is set
  // again; one set for sooner is left to ring early, so that a dialogue's waits do not set it
  // once each (on a virtual machine, setting a timer costs the thread microseconds). False
  // when the timer could not be set. It rings again every kRepeat until Rang or RingBy:
  // a ring that came just before a blocking read (after the thread's last look, before the
  // call) is lost, and the next one ends the read.
  static constexpr std::chrono::milliseconds kRepeat{100};
  bool RingBy(TimePoint due);
  // The time the timer was last set for has come: it has rung, or is about to.
  bool RingIsDue() const;
  // After the thread's call came back: a timer whose time has come is stopped, lest it go on
  // ringing. Costs a system call only then.
  void Rang();
  // Stops the timer, before the thread sleeps without it (a delay).
  void Quiet();
  // From another thread: wakes the thread now.
  void WakeNow() const;

  // The thread's signal mask with the signal open, for ppoll.
  const sigset_t* OpenMask() const { return &open_; }

  // Opens the signal around a blocking call for as long as it lives.
  class Window {
   public:
    explicit Window(const ThreadWaker& waker) {
      pthread_sigmask(SIG_UNBLOCK, &waker.wake_, &shut_);
    }
    ~Window() { pthread_sigmask(SIG_SETMASK, &shut_, nullptr); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

   private:
    sigset_t shut_;
  };

 private:
  void Detach();

  bool tried_ = false;  // by thread_
  bool attached_ = false;
  pthread_t thread_{};
  timer_t timer_{};
  sigset_t wake_{};                         // the signal alone
  sigset_t open_{};                         // the thread's mask when attached, without the signal
  std::atomic<std::int64_t> ringsAtNs_{0};  // when the timer was last set to ring
};

}  // namespace quorvel::pc
