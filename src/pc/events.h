// What ends a wait of the program, and how the waiting program is woken: a key, a byte, a
// change of the modem lines or a termination request. Either thread signals; the program's
// thread waits. The fields shared with the I/O thread are listed in io_thread.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/this_thread.h"
#include "pc/keyboard.h"
#include "pc/thread_waker.h"

namespace quorvel::pc {

class Events {
 public:
  explicit Events(Keyboard& keyboard);
  ~Events();
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  std::uint64_t Count() const { return count_.load(std::memory_order_acquire); }
  // A key, a byte, a line change or a termination request since the count seen.
  bool Since(std::uint64_t seen) const {
    return Count() != seen || keyboard_.Available() || TerminationSignal() != 0;
  }
  // Counts an event and wakes the program wherever its wait sleeps: in a read of a link
  // (through the waker), in a poll of the links (through its descriptor) or on the condition.
  void Signal();

  // The first termination request's signal, 0 while there is none.
  int TerminationSignal() const { return terminationSignal_.load(std::memory_order_acquire); }
  // True for the first request only.
  bool AskTermination(int signalNumber) {
    int expected = 0;
    return terminationSignal_.compare_exchange_strong(expected, signalNumber);
  }

  // For waits on the condition: its mutex, and the condition that Signal notifies.
  std::mutex& Mutex() { return mutex_; }
  std::condition_variable& Condition() { return condition_; }

  // How the program's wait sleeps, for Signal and the I/O thread (see io_thread.h).
  struct Sleep {
    std::atomic<bool> waiting{false};              // in any wait or delay (WaitingProgram)
    std::atomic<bool> watchesLinks{false};         // polls the links itself
    std::atomic<const void*> watcher{nullptr};     // the thread that does (its ThisThreadMark)
    std::atomic<std::uint64_t> linkWaits{0};       // waits that watched the links
    std::atomic<bool> readsLink{false};            // asleep in a read of a link
    std::atomic<bool> pollsLinks{false};           // asleep in a poll of the links
    std::atomic<std::uint64_t> readSeenEvents{0};  // the count its read or poll began at
    std::atomic<std::int64_t> readEndsNs{0};       // when its read is to end at the latest
    std::atomic<bool> awaitsRoom{false};           // on the condition, for room in a transmitter
  };
  Sleep sleep;
  // Ends the program's wait when a drawing is due, and its sleep in a read when the wait is
  // over or another thread has news.
  ThreadWaker waker;
  // Wakes the program's poll of the links.
  int WakeFd() const { return wakeFd_; }

 private:
  Keyboard& keyboard_;
  // The I/O thread writes the count and the program reads it on every keyboard check: it has
  // a cache line of its own, apart from the lock and from what only the program touches.
  alignas(64) std::atomic<std::uint64_t> count_{0};
  alignas(64) std::atomic<int> terminationSignal_{0};
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable condition_;
};

// Marks the program as waiting (for the I/O thread) while it lives.
class WaitingProgram {
 public:
  explicit WaitingProgram(Events& events) : flag_(events.sleep.waiting) {
    flag_.store(true, std::memory_order_release);
  }
  ~WaitingProgram() { flag_.store(false, std::memory_order_release); }
  WaitingProgram(const WaitingProgram&) = delete;
  WaitingProgram& operator=(const WaitingProgram&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace quorvel::pc
