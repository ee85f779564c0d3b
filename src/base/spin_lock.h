// A lock held for a handful of register accesses at a time. Taking it when free costs one
// exchange, where a mutex costs two locked instructions and two calls: the program takes the
// UART's lock twice for every byte it sends. A waiter spins a little and then yields, so a
// holder that was descheduled gets its processor back.
#pragma once

#include <atomic>
#include <thread>

namespace quorvel {

class SpinLock {
 public:
  void lock() noexcept {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 100;
  // Out of line, so that taking a free lock is the exchange and a test where it is inlined.
  [[gnu::noinline]] void LockContended() noexcept {
    int spins = 0;
    do {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < kSpinsBeforeYield)
          Pause();
        else
          std::this_thread::yield();
      }
    } while (held_.exchange(true, std::memory_order_acquire));
  }
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> held_{false};
};

}  // namespace quorvel
