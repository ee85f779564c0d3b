// The modem lines of a serial device, heard on the watch's thread from a fake driver on a
// pseudo-terminal (there is no serial hardware here), with the link's timers on virtual time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/program.h"
#include "link/line_watch.h"
#include "link/tty_link.h"
#include "pc/clock.h"
#include "pc/pc.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "support/temp_dir.h"
#include "terminal/terminal_mode.h"
#include "ui/headless_screen.h"

namespace quorvel {
namespace {

using testing::TempDir;

// What the fake driver does and has been asked, shared with the test.
struct FakeDriverState {
  std::mutex mutex;
  std::condition_variable changed;
  int bits = 0;
  bool refuses = false;  // the driver has no TIOCMIWAIT (its lines can still be read)
  int failsReadWith = 0;
  int changesPending = 0;
  bool woken = false;
  int wakesToLose = 0;  // as if they came just before the wait began
  bool waiting = false;
  int reads = 0;
  int wakes = 0;

  void Change(int newBits) {
    std::lock_guard lock(mutex);
    bits = newBits;
    ++changesPending;
    changed.notify_all();
  }
  bool AwaitWaiting() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return waiting; });
  }
  int Reads() {
    std::lock_guard lock(mutex);
    return reads;
  }
};

class FakeDriver final : public link::LineDriver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeDriverState> state) : s_(std::move(state)) {}
  Change AwaitChange() override {
    std::unique_lock lock(s_->mutex);
    if (s_->refuses) return Change::kRefused;
    s_->waiting = true;
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return s_->changesPending > 0 || s_->woken; });
    s_->waiting = false;
    s_->changed.notify_all();
    if (s_->woken) {
      s_->woken = false;
      return Change::kWoken;
    }
    --s_->changesPending;
    return Change::kChanged;
  }
  void Wake(pthread_t) override {
    std::lock_guard lock(s_->mutex);
    ++s_->wakes;
    if (s_->wakesToLose > 0) {
      --s_->wakesToLose;
      return;
    }
    s_->woken = true;
    s_->changed.notify_all();
  }
  bool Read(int& bits) override {
    std::lock_guard lock(s_->mutex);
    ++s_->reads;
    if (s_->failsReadWith != 0) {
      errno = s_->failsReadWith;
      return false;
    }
    bits = s_->bits;
    return true;
  }

 private:
  std::shared_ptr<FakeDriverState> s_;
};

// A pseudo-terminal as the device, a fake driver for its lines (unless none is given) and
// the link on virtual time.
struct FakeDevice {
  explicit FakeDevice(std::shared_ptr<FakeDriverState> driverState) : state(driverState) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    link::TtyOptions options;
    options.lockDirectory = locks.Path().string();
    options.linkDirectory = locks.Path().string();
    options.clock = &clock;
    if (driverState)
      options.lineDriver = [driverState](int) { return std::make_unique<FakeDriver>(driverState); };
    std::string error;
    tty = link::TtyLink::Open(ptsname(master), options, error);
    EXPECT_TRUE(tty) << error;
  }
  ~FakeDevice() {
    tty.reset();
    if (master >= 0) close(master);
  }
  // The wake descriptor becomes readable (within 5 s), and is drained as the waits do.
  bool WakeCame() {
    pollfd wake{tty->WakeFd(), POLLIN, 0};
    if (poll(&wake, 1, 5000) != 1) return false;
    std::uint64_t count;
    return read(wake.fd, &count, sizeof count) == sizeof count;
  }
  // As a pass with nothing else to do, after a wait of ms.
  void PassAfter(std::uint64_t ms) {
    clock.Advance(ms);
    tty->Service();
  }

  TempDir locks;
  pc::VirtualClock clock;
  std::shared_ptr<FakeDriverState> state;
  int master = -1;
  std::unique_ptr<link::TtyLink> tty;
};

TEST(LineWatch, AChangeIsHeardAtOnceAndLinesStandingStillAreNotLookedAt) {
  auto state = std::make_shared<FakeDriverState>();
  FakeDevice device(state);
  ASSERT_TRUE(device.tty);
  ASSERT_TRUE(state->AwaitWaiting());
  EXPECT_EQ(device.tty->TimerMs(), -1) << "nothing to poll";
  const int readsAtOpen = state->Reads();
  device.PassAfter(60'000);
  EXPECT_EQ(state->Reads(), readsAtOpen) << "a minute of passes never reads still lines";

  struct Case {
    int bits;
    pc::ModemLines lines;  // cts, dsr, ri, dcd
  };
  const Case cases[] = {
      {TIOCM_CD | TIOCM_DSR | TIOCM_CTS, {true, true, false, true}},
      {TIOCM_DSR | TIOCM_RNG, {false, true, true, false}},
      {0, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    state->Change(c.bits);
    ASSERT_TRUE(device.WakeCame());
    device.PassAfter(0);
    EXPECT_EQ(device.tty->GetModemLines(), c.lines);
  }
  EXPECT_EQ(state->Reads(), readsAtOpen + 3) << "one read for each change";
}

TEST(LineWatch, ADriverThatCannotTellHasItsLinesPolledOnceASecond) {
  auto state = std::make_shared<FakeDriverState>();
  state->refuses = true;
  FakeDevice device(state);
  ASSERT_TRUE(device.tty);
  ASSERT_TRUE(device.WakeCame()) << "the watch says it cannot tell";
  device.PassAfter(0);
  EXPECT_EQ(device.tty->TimerMs(), 1000);
  {
    std::lock_guard lock(state->mutex);
    state->bits = TIOCM_CD;  // no change is told
  }
  device.PassAfter(999);
  EXPECT_FALSE(device.tty->GetModemLines().dcd);
  EXPECT_EQ(device.tty->TimerMs(), 1);
  device.PassAfter(1);
  EXPECT_TRUE(device.tty->GetModemLines().dcd) << "read at the second";
  EXPECT_EQ(device.tty->TimerMs(), 1000);
}

TEST(LineWatch, OnAPseudoTerminalTheDeviceRefusesAndItsLinesAreTiedOn) {
  FakeDevice device(nullptr);  // its own driver: TIOCMIWAIT and TIOCMGET are refused
  ASSERT_TRUE(device.tty);
  ASSERT_TRUE(device.WakeCame());
  device.PassAfter(0);
  EXPECT_EQ(device.tty->TimerMs(), -1) << "nothing to poll";
  EXPECT_EQ(device.tty->GetModemLines(), (pc::ModemLines{true, true, false, true}));
}

TEST(LineWatch, TheThreadEndsWhenTheDeviceClosesOrFails) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the device fails" : "closed");
    auto state = std::make_shared<FakeDriverState>();
    state->wakesToLose = 1;  // the first wake-up misses the wait: another must follow
    FakeDevice device(state);
    ASSERT_TRUE(device.tty);
    ASSERT_TRUE(state->AwaitWaiting());
    if (fails) {
      {
        std::lock_guard lock(state->mutex);
        state->failsReadWith = EIO;
      }
      state->Change(TIOCM_CD);
      ASSERT_TRUE(device.WakeCame());
      ASSERT_TRUE(state->AwaitWaiting());
      device.PassAfter(0);
      EXPECT_FALSE(device.tty->Present());
      EXPECT_FALSE(device.tty->GetModemLines().dcd);
    } else {
      device.tty.reset();
    }
    std::lock_guard lock(state->mutex);
    EXPECT_FALSE(state->waiting) << "the thread has left the driver";
    EXPECT_GE(state->wakes, 2);
  }
}

// A driver that waits in a real blocking call (a read of a pipe nothing is written to), as
// TIOCMIWAIT does, and is woken the device's way: the signal must reach the watch's thread
// and end the call, or the watch could never end.
class BlockingDriver final : public link::LineDriver {
 public:
  explicit BlockingDriver(std::atomic<int>& calls) : calls_(calls) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  }
  ~BlockingDriver() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  Change AwaitChange() override {
    char c;
    calls_.fetch_add(1);
    if (read(pipe_[0], &c, 1) < 0 && errno == EINTR) return Change::kWoken;
    return Change::kFailed;
  }
  bool Read(int& bits) override {
    bits = 0;
    return true;
  }

 private:
  std::atomic<int>& calls_;
  int pipe_[2] = {-1, -1};
};

TEST(LineWatch, AWaitInABlockingCallIsEndedByTheWakeUpSignal) {
  std::atomic<int> calls{0};
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  {
    link::LineWatch watch(std::make_unique<BlockingDriver>(calls), wake);
    while (calls.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the read by now
  }  // returns once the thread has ended
  EXPECT_GE(calls.load(), 1);
  close(wake);
}

// Terminal mode's line-state view (Ctrl-] L) on a device: the status line shows the lines as
// the device's driver reports them, DCD and CTS changes included (a pseudo-terminal cannot
// change them: the fake driver does).
TEST(LineWatch, TerminalModesLineStateShowsTheDevicesLines) {
  auto state = std::make_shared<FakeDriverState>();
  state->bits = TIOCM_CD | TIOCM_DSR;
  FakeDevice device(state);
  ASSERT_TRUE(device.tty);
  link::TtyLink* tty = device.tty.get();
  ui::HeadlessScreen screen;
  pc::MachineOptions options;
  options.clock = &device.clock;
  options.display = &screen;
  options.inlineIo = true;
  options.stallLimitMs = 60'000;
  options.links[0] = std::move(device.tty);
  pc::Pc pc(std::move(options), {"COMSPEC=/bin/sh"});
  Program p(pc, {});
  CommSettings(p, '4');
  auto statusLine = [&] {
    std::string row = ui::ScreenRow(pc.machine.memory, 1);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  auto runTerminal = [&] {
    try {
      TerminalMode(p);
    } catch (const pc::Stalled&) {
    }
  };
  pc.machine.keyboard.Push(0x1D);  // Ctrl-] L
  pc.machine.keyboard.Push('L');
  runTerminal();
  EXPECT_EQ(statusLine(),
            " DCD on   DSR on   CTS off  RI off  DTR on   RTS on   Prn OFF Echo ON  Cap OFF");
  ASSERT_TRUE(state->AwaitWaiting());
  state->Change(TIOCM_DSR | TIOCM_CTS);
  pollfd wake{tty->WakeFd(), POLLIN, 0};
  ASSERT_EQ(poll(&wake, 1, 5000), 1) << "the watch heard the change";
  runTerminal();
  EXPECT_EQ(statusLine(),
            " DCD off  DSR on   CTS on   RI off  DTR on   RTS on   Prn OFF Echo ON  Cap OFF");
  ReleasePort(p);
}

}  // namespace
}  // namespace quorvel
