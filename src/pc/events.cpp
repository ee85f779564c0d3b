/*
 * Raises the event count, then wakes the program's thread by whichever route its sleep flags show,
 * and through the condition regardless.
 */
#include "pc/events.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace quorvel::pc {

Events::Events(Keyboard& keyboard)
    : keyboard_(keyboard), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Events::~Events() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

void Events::Signal() {
  count_.fetch_add(1);
  if (sleep.readsLink.load()) {
    waker.WakeNow();
  } else if (sleep.watchesLinks.load() &&
             sleep.watcher.load(std::memory_order_relaxed) != ThisThreadMark()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  }
  // The count rose before this lock, so a waiter checking it under the mutex cannot miss the
  // notification.
  std::lock_guard lock(mutex_);
  condition_.notify_all();
}

}  // namespace quorvel::pc
