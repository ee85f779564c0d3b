/*
 * Interrupts one thread's blocking calls with a signal, sent either by a timer aimed at that
 * thread or directly through pthread_kill. AttachHere has to succeed first: it installs the
 * handler, blocks the signal in the calling thread and creates the timer. RingBy then arms the
 * timer, Rang stops it once its time has come, and Quiet stops it whether or not it has rung. They
 * share ringsAtNs_, the absolute time last set, where 0 means that no ring is set.
 */
#include "pc/thread_waker.h"

#include <unistd.h>

namespace quorvel::pc {
namespace {

// SIGURG is ignored unless asked for, so a stray one can never end the process, and the
// program asks for no out-of-band data.
constexpr int kWakeSignal = SIGURG;

// The interrupted call returning EINTR is all the signal is for.
void OnWakeSignal(int) {}

}  // namespace

int ThreadWaker::Signal() {
  return kWakeSignal;
}

bool ThreadWaker::InstallHandler() {
  struct sigaction current {};
  // The two kinds of handler may share storage in the struct, so sa_handler means something only
  // when SA_SIGINFO is clear.
  if (sigaction(kWakeSignal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == OnWakeSignal)
    return true;
  struct sigaction action {};
  action.sa_handler = OnWakeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a read must come back, not carry on
  return sigaction(kWakeSignal, &action, nullptr) == 0;
}

std::int64_t ThreadWaker::Nanoseconds(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

ThreadWaker::~ThreadWaker() {
  Detach();
}

void ThreadWaker::Detach() {
  if (!attached_) return;
  timer_delete(timer_);
  attached_ = false;
}

bool ThreadWaker::AttachHere() {
  if (tried_ && pthread_equal(thread_, pthread_self())) return attached_;
  Detach();
  tried_ = true;
  thread_ = pthread_self();
  if (!InstallHandler()) return false;
  sigemptyset(&wake_);
  sigaddset(&wake_, kWakeSignal);
  if (pthread_sigmask(SIG_BLOCK, &wake_, &open_) != 0) return false;
  // The thread may have had the signal blocked before this call, so the saved mask is not enough
  // by itself.
  sigdelset(&open_, kWakeSignal);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kWakeSignal;
  event._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return false;
  ringsAtNs_.store(0);
  attached_ = true;
  return true;
}

bool ThreadWaker::RingBy(TimePoint due) {
  const std::int64_t dueNs = Nanoseconds(due);
  const std::int64_t setNs = ringsAtNs_.load(std::memory_order_relaxed);
  // With a ring set for 500 ms and the clock at 300, a due time of 800 keeps it, while 400 sets it
  // anew. A ring already past is also set anew, which moves its repeats to start from due.
  if (setNs != 0 && setNs <= dueNs && setNs > Nanoseconds(std::chrono::steady_clock::now()))
    return true;
  itimerspec ring{};
  ring.it_value.tv_sec = dueNs / 1'000'000'000;
  ring.it_value.tv_nsec = dueNs % 1'000'000'000;
  ring.it_interval.tv_nsec = std::chrono::nanoseconds(kRepeat).count();
  if (timer_settime(timer_, TIMER_ABSTIME, &ring, nullptr) != 0) return false;
  ringsAtNs_.store(dueNs, std::memory_order_relaxed);
  return true;
}

void ThreadWaker::Rang() {
  if (RingIsDue()) Quiet();
}

void ThreadWaker::Quiet() {
  if (!attached_ || ringsAtNs_.load(std::memory_order_relaxed) == 0) return;
  const itimerspec off{};
  timer_settime(timer_, 0, &off, nullptr);
  ringsAtNs_.store(0, std::memory_order_relaxed);
}

bool ThreadWaker::RingIsDue() const {
  const std::int64_t setNs = ringsAtNs_.load(std::memory_order_relaxed);
  return setNs != 0 && setNs <= Nanoseconds(std::chrono::steady_clock::now());
}

void ThreadWaker::WakeNow() const {
  pthread_kill(thread_, kWakeSignal);
}

}  // namespace quorvel::pc
