#include "pc/io_thread.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace quorvel::pc {
namespace {

// While the program's wait watches the links, the thread looks this often whether it still
// does.
constexpr int kLinkTakeBackMs = 100;
// The longest look while nothing else is due.
constexpr int kIdleLookMs = 1000;
// A look that only a kick or the take-back timer ends (see LookAgainMs).
constexpr int kUntilKicked = INT_MAX;
constexpr std::uint64_t kEmergencyExitAfterMs = 3000;

void SetTimer(int fd, int ms) {
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  timerfd_settime(fd, 0, &when, nullptr);
}

}  // namespace

IoThread::IoThread(Clock& clock, std::array<ComPort, 2>& ports, Events& events,
                   NoticeBoard& notices)
    : clock_(clock), ports_(ports), events_(events), notices_(notices) {}

IoThread::~IoThread() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (takeBackFd_ >= 0) close(takeBackFd_);
}

void IoThread::Start() {
  if (Running()) return;
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (takeBackFd_ < 0) takeBackFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  running_ = true;
  thread_ = std::thread([this] {
    threadMark_.store(ThisThreadMark(), std::memory_order_relaxed);
    Main();
  });
}

void IoThread::Stop() {
  if (!Running()) return;
  running_ = false;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  thread_.join();
}

void IoThread::Kick() {
  // A pass looks at everything again after the handler: its write to the modem-control
  // register (one a received burst) needs no wake-up call, and the check for it is the cheap
  // one. Nor does anything this thread does: it looks again after its pass.
  if (InPass() || !Running() || OnThread()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void IoThread::Pass() {
  std::lock_guard lock(passMutex_);
  passOwner_.store(ThisThreadMark(), std::memory_order_relaxed);
  ComPort::Pass pass{Polls(), OnThread(), false};
  bool noticed = false;
  for (int number = 0; number < static_cast<int>(ports_.size()); ++number) {
    ComPort& port = ports_[static_cast<std::size_t>(number)];
    port.Service(pass);
    std::vector<std::string> texts = port.link().TakeNotices();
    noticed = noticed || !texts.empty();
    notices_.Post(number, std::move(texts));
  }
  passOwner_.store(nullptr, std::memory_order_relaxed);
  // One wake-up of the program for a whole pass of bytes, not one per byte; a notice wakes
  // it too, to be drawn at once.
  if (pass.delivered || noticed) events_.Signal();
}

void IoThread::AwaitPass() {
  WaitingProgram waiting(events_);
  std::unique_lock lock(passDoneMutex_);
  const std::uint64_t target = passes_.load() + 2;  // the pass under way may predate the call
  // Each pass is asked for with a wake-up of its own: one wake-up only ends the wait that is
  // under way, and the second pass would sit out the thread's idle timeout (a second).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (passes_.load() < target) {
    const std::uint64_t seen = passes_.load();
    Kick();
    if (!passDone_.wait_until(lock, deadline, [&] { return passes_.load() > seen; })) break;
  }
}

void IoThread::PauseSources(bool paused) {
  sourcesPaused_ = paused;
  // A signal that came while another program had the terminal is the program's to act on
  // now: the last resort gives it its time from here.
  if (!paused && TerminationPending()) terminationAskedMs_ = clock_.SteadyMs();
}

void IoThread::RequestTermination(int signalNumber) {
  if (events_.AskTermination(signalNumber)) terminationAskedMs_ = clock_.SteadyMs();
  events_.Signal();
}

void IoThread::Terminate() {
  if (!terminationHook_) return;
  auto hook = std::move(terminationHook_);
  terminationHook_ = nullptr;
  hook(events_.TerminationSignal());
}

void IoThread::WakeReaderIfOverdue() {
  const Events::Sleep& sleep = events_.sleep;
  if (!sleep.readsLink.load()) return;
  const std::int64_t now = ThreadWaker::Nanoseconds(std::chrono::steady_clock::now());
  if (events_.Since(sleep.readSeenEvents.load()) || now > sleep.readEndsNs.load())
    events_.waker.WakeNow();
}

// A program asleep in its wait (a read of a link or a poll of the links) with no news it has
// not seen is not busy, and wakes by itself: this thread need not look again until the
// program leaves the wait, so that an idle terminal does not wake it at all. A wait that ends
// early (a byte came) kicks it (WaitEnded), and it looks again in a tenth of a second; one
// that runs to its end sets the take-back timer instead, which the next wait stops again
// (WaitBegins): a program that goes on waiting costs no wake-up of this thread.
int IoThread::LookAgainMs() {
  const Events::Sleep& sleep = events_.sleep;
  lookingLong_.store(false);
  auto asleep = [&] { return sleep.readsLink.load() || sleep.pollsLinks.load(); };
  if (!asleep() || events_.Since(sleep.readSeenEvents.load()) || takeBackFd_ < 0)
    return kLinkTakeBackMs;
  lookingLong_.store(true);
  // Seen after the store: a wait that ended meanwhile kicks or sets the timer, or is no
  // longer asleep.
  if (!asleep()) {
    lookingLong_.store(false);
    return kLinkTakeBackMs;
  }
  return kUntilKicked;
}

void IoThread::WaitBegins() {
  if (!takeBackSet_) return;
  takeBackSet_ = false;
  SetTimer(takeBackFd_, 0);
}

void IoThread::WaitEnded(bool early) {
  if (early) {
    if (lookingLong_.exchange(false)) Kick();
  } else if (lookingLong_.load() && !takeBackSet_) {
    takeBackSet_ = true;
    SetTimer(takeBackFd_, kLinkTakeBackMs);
  }
}

int IoThread::GatherPollFds(std::vector<pollfd>& fds, bool paused,
                            std::uint64_t& programWaitsSeen) {
  fds.clear();
  fds.push_back({wakeFd_, POLLIN, 0});
  fds.push_back({takeBackFd_, POLLIN, 0});
  int timeout = kUntilKicked;
  for (IoSource* source : sources_) {
    fds.push_back({paused && source->ReadsTerminal() ? -1 : source->Fd(), POLLIN, 0});
    if (const int t = source->TimerMs(); t >= 0) timeout = std::min(timeout, t);
  }
  // While the program's wait watches the links, this thread looks in now and then to take
  // them back should the program be busy for a while (a whole look without a wait) or wait
  // without watching them (a delay). Between the waits of a dialogue such as XMODEM's the
  // program is busy only for a moment; were the links taken then, every block would wake
  // both threads, and the two would go on taking them from each other.
  // Said before looking: a program that starts watching meanwhile sees it and kicks.
  ioWatchesLinks_.store(true);
  const Events::Sleep& sleep = events_.sleep;
  const std::uint64_t programWaits = sleep.linkWaits.load();
  const bool programWatches =
      sleep.watchesLinks.load() ||
      (programWaits != programWaitsSeen && !sleep.waiting.load(std::memory_order_acquire));
  programWaitsSeen = programWaits;
  int look = kIdleLookMs;
  if (programWatches) {
    ioWatchesLinks_.store(false);
    look = LookAgainMs();
  }
  timeout = std::min(timeout, look);
  {
    std::lock_guard lock(passMutex_);  // the program's thread may be in a pass
    newsFrom_ = fds.size();
    for (ComPort& port : ports_)
      if (const int news = port.link().NewsFd(); news >= 0) fds.push_back({news, POLLIN, 0});
    newsTo_ = fds.size();
    for (ComPort& port : ports_)
      port.AddPollFds(fds, timeout, !programWatches);
  }
  if (events_.TerminationSignal() != 0) timeout = std::min(timeout, 100);
  return timeout == kUntilKicked ? -1 : timeout;
}

void IoThread::Main() {
  std::vector<pollfd> fds;
  std::uint64_t programWaitsSeen = events_.sleep.linkWaits.load();
  while (running_) {
    const bool paused = sourcesPaused_.load();
    const int timeout = GatherPollFds(fds, paused, programWaitsSeen);
    poll(fds.data(), fds.size(), timeout);
    CountPoll();
    WakeReaderIfOverdue();
    for (int fd : {0, 1}) {
      if (fds[fd].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = read(fds[fd].fd, &count, sizeof count);
      }
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (paused && sources_[i]->ReadsTerminal()) continue;
      if (fds[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) sources_[i]->OnReadable();
      if (sources_[i]->TimerMs() == 0) sources_[i]->OnTimer();
    }
    // A link's news: this pass serves it, or (while the program's wait has the links) the
    // wait's, which the signal wakes.
    bool news = false;
    for (std::size_t i = newsFrom_; i < newsTo_; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::uint64_t count;
      [[maybe_unused]] auto n = read(fds[i].fd, &count, sizeof count);
      news = true;
    }
    if (news) events_.Signal();
    Pass();
    {
      std::lock_guard lock(passDoneMutex_);
      passes_.fetch_add(1);
    }
    passDone_.notify_all();
    CheckEmergencyExit();
  }
}

void IoThread::CheckEmergencyExit() {
  const int signalNumber = events_.TerminationSignal();
  // While another program has the terminal the program waits for it, as it should.
  if (signalNumber != 0 && emergencyExit_ && !sourcesPaused_.load() &&
      clock_.SteadyMs() - terminationAskedMs_ > kEmergencyExitAfterMs)
    emergencyExit_(signalNumber);
}

}  // namespace quorvel::pc
