#include "link/line_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "link/net.h"

namespace quorvel::link {
namespace {

// SIGURG is ignored unless asked for, so a stray one can never end the process, and the
// program asks for no out-of-band data.
constexpr int kWakeSignal = SIGURG;

// The interrupted request returning EINTR is all the signal is for.
void OnWakeSignal(int) {}

void InstallWakeHandler() {
  struct sigaction current {};
  if (sigaction(kWakeSignal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
      current.sa_handler == OnWakeSignal)
    return;
  struct sigaction action {};
  action.sa_handler = OnWakeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the request must come back, not carry on
  sigaction(kWakeSignal, &action, nullptr);
}

// How soon a wake-up is sent again to a thread that has not ended.
constexpr auto kWakeAgain = std::chrono::milliseconds(10);

class DeviceLines final : public LineDriver {
 public:
  explicit DeviceLines(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}

  Change AwaitChange() override {
    if (ioctl(fd_.Get(), TIOCMIWAIT, TIOCM_CD | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG) == 0)
      return Change::kChanged;
    switch (errno) {
      case EINTR:
        return Change::kWoken;
      // What a driver without the request answers (the kernel's ENOIOCTLCMD reaches the
      // caller as ENOTTY): a pseudo-terminal gives ENOTTY.
      case ENOTTY:
      case EINVAL:
        return Change::kRefused;
      default:
        return Change::kFailed;
    }
  }

  bool Read(int& bits) override { return ioctl(fd_.Get(), TIOCMGET, &bits) == 0; }

 private:
  UniqueFd fd_;
};

}  // namespace

void LineDriver::Wake(pthread_t waiter) {
  pthread_kill(waiter, kWakeSignal);
}

std::unique_ptr<LineDriver> DeviceLineDriver(int fd) {
  return std::make_unique<DeviceLines>(fd);
}

LineWatch::LineWatch(std::unique_ptr<LineDriver> driver, int wakeFd)
    : driver_(std::move(driver)), wakeFd_(wakeFd) {
  InstallWakeHandler();  // before the first wake-up: ignored, it would wake nothing
  thread_ = std::thread([this] { Run(); });
}

LineWatch::~LineWatch() {
  stop_.store(true);
  std::unique_lock lock(endMutex_);
  while (!ended_) {
    driver_->Wake(thread_.native_handle());
    endCondition_.wait_for(lock, kWakeAgain, [this] { return ended_; });
  }
  lock.unlock();
  thread_.join();
}

void LineWatch::Tell() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void LineWatch::Run() {
  // Only the wake-up is heard here: the program's signals go to its other threads.
  sigset_t only;
  sigfillset(&only);
  sigdelset(&only, kWakeSignal);
  pthread_sigmask(SIG_SETMASK, &only, nullptr);
  while (!stop_.load()) {
    const LineDriver::Change change = driver_->AwaitChange();
    if (change == LineDriver::Change::kWoken) continue;
    if (change == LineDriver::Change::kChanged) {
      changed_.store(true);
      Tell();
      continue;
    }
    over_.store(true);
    changed_.store(true);  // the pass reads the lines now, and finds out
    Tell();
    break;
  }
  std::lock_guard lock(endMutex_);
  ended_ = true;
  endCondition_.notify_all();
}

}  // namespace quorvel::link
