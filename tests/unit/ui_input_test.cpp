/*
 * Feeds terminal bytes and real signals to a bare machine and checks the keys, waits and ending
 * signal number that come out. Bytes travel through a pipe and signals through raise; the tests
 * then call OnReadable or OnTimer themselves, in place of an event loop. Time for the input's
 * waits moves only when a test advances the virtual clock, so they can be checked to the
 * millisecond.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "ui/signals.h"
#include "ui/terminal_input.h"

namespace quorvel {
namespace {

// Scan code 1 in the high byte, ASCII 0x1B in the low one; plain characters are expected with a
// zero high byte.
constexpr std::uint16_t kEsc = 0x011B;

// A bare machine on virtual time that records the termination the input asks for.
class InputTest : public ::testing::Test {
 protected:
  InputTest() : machine_(Options()) {
    machine_.SetTerminationHook([this](int signalNumber) { termination_ = signalNumber; });
  }
  pc::MachineOptions Options() {
    pc::MachineOptions options;
    options.clock = &clock_;
    options.inlineIo = true;
    return options;
  }
  std::vector<std::uint16_t> TakeKeys() {
    std::vector<std::uint16_t> keys;
    while (auto key = machine_.keyboard.Take())
      keys.push_back(*key);
    return keys;
  }
  std::optional<int> Termination() {
    machine_.CheckTermination();
    return termination_;
  }

  // Must stay declared before machine_: members are built in that order, and Options() hands the
  // machine a pointer to this clock.
  pc::VirtualClock clock_;
  pc::Machine machine_;
  std::optional<int> termination_;
};

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int Reader() const { return fds_[0]; }
  void Write(std::string_view bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    // Lets a test close the writer early without the destructor closing the same descriptor again.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(InputTest, KeysReachTheKeyboardAndAPartialSequenceWaitsItsTime) {
  Pipe terminal;
  ui::TerminalInput input(terminal.Reader(), machine_);
  EXPECT_EQ(input.TimerMs(), -1);
  // ESC [ A is a whole Up key, but the last ESC [ could still grow into one, so it is held until
  // the wait runs out and then comes as two keys.
  terminal.Write("a\x1b[A\x1b[");
  input.OnReadable();
  EXPECT_EQ(TakeKeys(), (std::vector<std::uint16_t>{'a', pc::ExtendedKey(pc::scan::kUp)}));
  EXPECT_EQ(input.TimerMs(), ui::KeyDecoder::kSequenceWaitMs);
  clock_.Advance(ui::KeyDecoder::kSequenceWaitMs - 1);
  EXPECT_EQ(input.TimerMs(), 1);
  clock_.Advance(1);
  EXPECT_EQ(input.TimerMs(), 0);
  input.OnTimer();
  EXPECT_EQ(TakeKeys(), (std::vector<std::uint16_t>{kEsc, '['}));
  EXPECT_EQ(input.TimerMs(), -1);
  EXPECT_EQ(Termination(), std::nullopt);
}

TEST_F(InputTest, TheEndOfInputEndsTheProgramAsAHangUp) {
  Pipe terminal;
  ui::TerminalInput input(terminal.Reader(), machine_);
  terminal.Write("x\x1bO");
  input.OnReadable();
  terminal.CloseWriter();
  // With the writer closed, the held ESC O is given out at once, though the clock has not moved.
  input.OnReadable();
  EXPECT_EQ(TakeKeys(), (std::vector<std::uint16_t>{'x', kEsc, 'O'}));
  EXPECT_EQ(Termination(), SIGHUP);
  EXPECT_EQ(input.Fd(), -1) << "a closed terminal must not be polled again";
  EXPECT_EQ(input.TimerMs(), -1);
}

TEST_F(InputTest, EndingSignalsArriveThroughThePipeAndResizeOnlyWakes) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    ui::SignalSource signals(machine_);
    ui::SignalSource::ResizePending().store(false);
    raise(SIGWINCH);
    signals.OnReadable();
    EXPECT_TRUE(ui::SignalSource::ResizePending().exchange(false));
    EXPECT_EQ(Termination(), std::nullopt);

    raise(SIGPIPE);  // ignored: a vanished peer is an error return, not the end
    raise(SIGTERM);
    signals.OnReadable();
    EXPECT_EQ(Termination(), SIGTERM);
  }
  // Read after the inner scope, since destroying signals is what restores the handler.
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler found is put back";
}

TEST_F(InputTest, ACrashStillEndsWithItsSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int number : {SIGSEGV, SIGABRT}) {
    // The block runs in a child process, which must die of the signal itself; an ordinary exit
    // would not match.
    EXPECT_EXIT(
        {
          ui::SignalSource signals(machine_);
          raise(number);
        },
        ::testing::KilledBySignal(number), "")
        << number;
  }
}

}  // namespace
}  // namespace quorvel
