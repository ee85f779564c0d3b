// The I/O thread: it waits on every source (the links, the terminal's input, the signals) and
// makes a pass over the COM ports whenever one has news, so that bytes move and interrupts
// are delivered while the program runs. While the program waits for a byte, its own thread
// watches the links instead (ThreadedWaits), and this thread leaves them alone. A pass is
// made by one thread at a time, whichever: the program's waits make their own.
//
// Every field that two threads touch: who writes it, who reads it and what guards it. "Prog"
// is the program's thread (in its waits too), "io" the I/O thread, "pass" whichever of the
// two is in IoThread::Pass (it holds the pass lock), "any" any thread.
//
// clang-format off
// field                              writer         reader          guard
// Uart registers and queues          prog, pass     prog, pass      the UART's SpinLock; a
//                                                                   routine runs under Hold
// ComPort's link state, the link     pass           pass, waits     the pass lock; a wait's
//                                                                   read: readInWait_ first
// ComPort::credit_                   prog, pass     prog, pass      atomic
// ComPort::starvedOfCredit_          pass           prog            atomic
// ComPort::deviceReserve_, deviceHeld_ prog         pass            atomic, before credit_
// vector table, 0000:0000-03FF       prog           pass            Memory's vector lock
// Bus::routines_                     prog           pass            its mutex; a deque, so a
//                                                                   routine never moves
// InterruptController                prog, pass     prog, pass      its mutex
// Keyboard                           io (input)     prog            its mutex, atomic count
// Events::count_                     any (Signal)   any             atomic
// Events::terminationSignal_         any            any             atomic
// Events' condition                  any            prog            Events' mutex, predicate
// Events::sleep.waiting              prog           pass, io        atomic
// Events::sleep.watchesLinks,        prog           io, Signal      atomic
//   .watcher, .linkWaits
// Events::sleep.readsLink,           prog           io, Signal      atomic; readsLink and
//   .pollsLinks, .readSeenEvents,                                   pollsLinks stored last,
//   .readEndsNs                                                     read first
// Events::sleep.awaitsRoom           prog           pass            atomic; pass notifies
//                                                                   under Events' mutex
// Events::waker (thread, timer)      prog           io, Signal      set before readsLink
// Waits::activity_                  pass, prog     prog            atomic
// IoThread::ioWatchesLinks_          io             prog            atomic
// IoThread::passOwner_               pass           any             atomic; each compares
// IoThread::threadMark_              io, at start   any             its own mark only
// IoThread::linkPolls_               any, polling   pass            atomic
// IoThread::lookingLong_             io, prog       io, prog        atomic; io stores it before
//                                                                   it reads readsLink and
//                                                                   pollsLinks again
// IoThread::takeBackFd_'s timer      prog           io              the kernel's (a timerfd)
// a link's NewsFd                    the link's     io (drains it)  the kernel's (an eventfd);
//                                    own thread                     what it tells: line_watch.h
// IoThread::passes_                  io             prog            atomic; passDoneMutex_
// IoThread::running_                 prog           io, Kick        atomic
// IoThread::sourcesPaused_           prog           io              atomic
// IoThread::terminationAskedMs_      any, prog      io              atomic
// IoThread::sources_, emergencyExit_ prog           io              set before Start
// serial/'s ring head, tail, flags   pass, prog     prog, pass      atomic, acquire/release;
//   (XoffSent: the handler sets it,                                  set by compare-exchange
//   FetchByte clears it or marks
//   the XON's repetition)
// clang-format on
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/this_thread.h"
#include "pc/clock.h"
#include "pc/com_port.h"
#include "pc/display.h"
#include "pc/events.h"
#include "pc/notices.h"

namespace quorvel::pc {

class IoThread {
 public:
  IoThread(Clock& clock, std::array<ComPort, 2>& ports, Events& events, NoticeBoard& notices);
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // A source the thread waits on besides the links; add them before Start.
  void AddSource(IoSource* source) { sources_.push_back(source); }
  const std::vector<IoSource*>& Sources() const { return sources_; }
  bool SourcesPaused() const { return sourcesPaused_.load(); }
  void Start();
  void Stop();
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // Wakes the thread to look at everything again.
  void Kick();
  // While a program runs on the user's terminal, standard input is its, not the keyboard's.
  void PauseSources(bool paused);

  // One pass over both ports.
  void Pass();
  bool InPass() const { return passOwner_.load(std::memory_order_relaxed) == ThisThreadMark(); }
  std::mutex& PassLock() { return passMutex_; }
  // Returns once the thread has made a whole pass after the call, or after 2 seconds.
  void AwaitPass();
  // Polls of the links by either thread: a link that a short read drained is read again
  // only after the next.
  std::uint64_t Polls() const { return linkPolls_.load(std::memory_order_relaxed); }
  std::uint64_t CountPoll() { return linkPolls_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The thread looks at the links itself (and a program that starts watching them should
  // kick it, so that it lets go).
  bool WatchesLinks() const { return ioWatchesLinks_.load(); }
  // The program's wait that watches the links begins, and is over (early: for an event,
  // before its time was up). A thread that looks in only when the program leaves its wait is
  // kicked to look again, or after a wait that ran to its end looks again a tenth of a
  // second later unless another wait has begun by then. The program's thread only.
  void WaitBegins();
  void WaitEnded(bool early);

  // Termination: the thread asks (for a signal); the program ends at its next key check
  // through the hook, which unwinds like any other end.
  void RequestTermination(int signalNumber);
  void SetTerminationHook(std::function<void(int)> hook) { terminationHook_ = std::move(hook); }
  // Called on the thread when the program has not ended a few seconds after a termination
  // request: the last resort that restores the terminal and exits.
  void SetEmergencyExit(std::function<void(int)> exit) { emergencyExit_ = std::move(exit); }
  void CheckTermination() {
    if (events_.TerminationSignal() != 0) Terminate();
  }
  // A signal has asked the program to end (for waits that cannot end it themselves).
  bool TerminationPending() const { return events_.TerminationSignal() != 0; }
  // The last resort, once the program has had its time to end.
  void CheckEmergencyExit();

 private:
  bool OnThread() const { return threadMark_.load(std::memory_order_relaxed) == ThisThreadMark(); }
  void Main();
  // The poll set of one look, and its timeout.
  int GatherPollFds(std::vector<pollfd>& fds, bool paused, std::uint64_t& programWaitsSeen);
  // How soon the thread looks again whether the program still watches the links.
  int LookAgainMs();
  // The program sleeps in a read and may have missed its wake-up signal (it came between its
  // last look and the read): this thread's regular look sends another.
  void WakeReaderIfOverdue();
  void Terminate();

  Clock& clock_;
  std::array<ComPort, 2>& ports_;
  Events& events_;
  NoticeBoard& notices_;
  std::vector<IoSource*> sources_;
  std::thread thread_;
  int wakeFd_ = -1;
  std::size_t newsFrom_ = 0;  // the links' news descriptors in the poll set
  std::size_t newsTo_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<const void*> threadMark_{nullptr};
  std::atomic<bool> sourcesPaused_{false};
  std::atomic<bool> ioWatchesLinks_{true};
  std::atomic<bool> lookingLong_{false};  // the look lasts until the program leaves its wait
  int takeBackFd_ = -1;                   // the take-back timer (WaitEnded)
  bool takeBackSet_ = false;              // by the program's thread

  std::mutex passMutex_;
  std::atomic<const void*> passOwner_{nullptr};  // the thread in a pass (its mark), if any
  std::atomic<std::uint64_t> linkPolls_{0};
  std::atomic<std::uint64_t> passes_{0};
  std::mutex passDoneMutex_;
  std::condition_variable passDone_;

  std::function<void(int)> terminationHook_;
  std::function<void(int)> emergencyExit_;
  std::atomic<std::uint64_t> terminationAskedMs_{0};
};

}  // namespace quorvel::pc
