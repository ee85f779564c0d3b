// The program's waits as they run on the user's machine, on a clock the test moves: every
// wait is one poll of all there is to watch, and serves what it found itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/virtual_poller.h"
#include "ui/headless_screen.h"

namespace quorvel {
namespace {

using testing::ManualClock;
using testing::VirtualPoller;

// A device whose far end answers every byte with the same byte, answerMs later, as an XMODEM
// sender answers an ACK with the next block. Its bytes come through a pipe, as a device's
// through its descriptor; a change of its modem lines is told through its wake descriptor, as
// a serial device's line watch tells it.
class EchoLink final : public pc::Link {
 public:
  EchoLink(VirtualPoller& poller, int answerMs, bool shortReadDrains)
      : poller_(poller), answerMs_(answerMs), shortReadDrains_(shortReadDrains) {
    if (pipe2(toProgram_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "no pipe";
  }
  ~EchoLink() override {
    for (int fd : {toProgram_[0], toProgram_[1], wakeFd_})
      close(fd);
  }
  void Arrive(std::string_view bytes) {
    [[maybe_unused]] auto n = write(toProgram_[1], bytes.data(), bytes.size());
  }
  void DropCarrier() {
    carrier_ = false;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  }

  std::string Name() const override { return "echo"; }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool) const override {
    AddDescriptor(fds, toProgram_[0], mayRead, false);
  }
  int WakeFd() const override { return wakeFd_; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    const ssize_t n = read(toProgram_[0], buffer, max);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool ShortReadDrains() const override { return shortReadDrains_; }
  std::size_t Write(const std::uint8_t* data, std::size_t size) override {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (answerMs_ == 0)
      Arrive(bytes);
    else
      poller_.After(static_cast<std::uint64_t>(answerMs_), [this, bytes] { Arrive(bytes); });
    return size;
  }
  void SetModemControl(bool dtr, bool) override { dtrOn = dtr; }
  pc::ModemLines GetModemLines() override { return {true, true, false, carrier_}; }
  bool dtrOn = false;
  void ApplyLineSettings(const pc::LineSettings&) override {}
  void SetBreak(bool) override {}
  bool ReadUnderCredit() const override { return false; }

 private:
  VirtualPoller& poller_;
  const int answerMs_;
  const bool shortReadDrains_;
  int toProgram_[2] = {-1, -1};
  int wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool carrier_ = true;
};

// A machine on the production waits with an EchoLink on COM1 and an interrupt routine that
// counts what it receives and notes when.
struct EchoMachine {
  // shortReadDrains false: a link that keeps bytes of its own, which every pass reads again
  // (a telnet link).
  explicit EchoMachine(int answerMs = 0, bool shortReadDrains = true) {
    pc::MachineOptions options;
    options.clock = &clock;
    options.display = &screen;
    options.poller = &poller;
    auto echo = std::make_unique<EchoLink>(poller, answerMs, shortReadDrains);
    link = echo.get();
    options.links[0] = std::move(echo);
    machine = std::make_unique<pc::Machine>(std::move(options));
    pc::Machine& m = *machine;
    m.WriteVector(pc::pic::kVectorBase + 4, m.AddInterruptRoutine([this, &m] {
      while (m.In(0x3FD) & pc::uart::lsr::kDataReady) {
        m.In(0x3F8);
        ++received;
        receivedAtMs = clock.ms;
      }
      m.Out(pc::pic::kCommandPort, pc::pic::kEndOfInterrupt);
    }));
    m.Out(0x3FC, pc::uart::mcr::kOut2);
    m.Out(0x3F9, pc::uart::ier::kReceivedData);
    m.Out(0x21, 0x00);
  }
  ~EchoMachine() { machine->StopIo(); }
  // Sends a byte and checks the keyboard, as a program waits for a byte, until its echo is
  // in; false if it never comes.
  bool Exchange() {
    const int before = received;
    machine->Out(0x3F8, 'x');
    for (int check = 0; check < 10'000 && received == before; ++check)
      machine->IdleCheck();
    return received != before;
  }

  ManualClock clock;
  VirtualPoller poller{clock};
  ui::HeadlessScreen screen;
  EchoLink* link = nullptr;  // owned by the machine
  int received = 0;
  std::uint64_t receivedAtMs = 0;
  std::unique_ptr<pc::Machine> machine;
};

TEST(LoopWaits, ADialogueDrawsTheScreenAtMostOnceAFrame) {
  // A dialogue such as XMODEM's waits thousands of times a second, each time for an answer
  // that comes within a fraction of a millisecond: a drawing at each wait would halve its
  // speed on a real terminal. A wait that lasts shows the screen.
  for (int answerMs : {0, 1}) {
    SCOPED_TRACE(answerMs);
    EchoMachine e(answerMs);
    constexpr int kExchanges = 200;
    const int draws = e.screen.Draws();
    const std::uint64_t start = e.clock.ms;
    for (int exchange = 0; exchange < kExchanges; ++exchange)
      ASSERT_TRUE(e.Exchange()) << "exchange " << exchange;
    const std::uint64_t tookMs = e.clock.ms - start;
    EXPECT_EQ(tookMs, static_cast<std::uint64_t>(kExchanges * answerMs));
    // Two frames straight away after a quiet spell, then one a frame time (20 ms).
    EXPECT_LE(e.screen.Draws() - draws, static_cast<int>(tookMs / 20) + 2);

    const int before = e.screen.Draws();
    const std::uint64_t until = e.clock.ms + 40;
    e.machine->WakeBy(until);
    while (e.clock.ms < until)
      e.machine->WaitForKeyOrEvent();
    EXPECT_EQ(e.clock.ms, until);
    EXPECT_GT(e.screen.Draws(), before) << "a wait of 40 ms";
  }
}

TEST(LoopWaits, ShortDelaysOneAfterAnotherDrawTheScreen) {
  // A loop of 1 ms delays (the wait for the rest of an escape sequence while a key waits) sits
  // as still as one long wait: the screen must show what the program wrote, though each delay
  // is shorter than the moment a wait lasts before it draws.
  EchoMachine e;
  e.machine->RefreshDisplay(true);
  const int before = e.screen.Draws();
  for (int i = 0; i < 30; ++i)
    e.machine->Delay(1);
  EXPECT_EQ(e.clock.ms, 10'030u);
  EXPECT_GT(e.screen.Draws(), before);
}

TEST(LoopWaits, ADtrDropReachesTheLineBeforeTheProgramGoesOn) {
  // A program that hangs up and is then busy for a while (ending a caller's command) must
  // not leave the line up meanwhile: a modem would answer the next caller.
  EchoMachine e;
  ASSERT_TRUE(e.Exchange());
  e.machine->Out(0x3FC, pc::uart::mcr::kOut2 | pc::uart::mcr::kDtr);
  EXPECT_TRUE(e.link->dtrOn);
  e.machine->Out(0x3FC, pc::uart::mcr::kOut2);  // DTR off
  EXPECT_FALSE(e.link->dtrOn);
}

// Keys through a pipe, as the terminal's input source reads them.
class PipeKeys final : public pc::IoSource {
 public:
  explicit PipeKeys(pc::Machine& machine) : machine_(machine) {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "no pipe";
  }
  ~PipeKeys() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Type(char c) { [[maybe_unused]] auto n = write(fds_[1], &c, 1); }
  int Fd() const override { return fds_[0]; }
  void OnReadable() override {
    char c;
    while (read(fds_[0], &c, 1) == 1)
      machine_.keyboard.Push(static_cast<std::uint8_t>(c));
    machine_.NotifyEvent();
  }

 private:
  pc::Machine& machine_;
  int fds_[2] = {-1, -1};
};

TEST(LoopWaits, AWaitEndsAtItsTimeOrForAKeyAByteOrALineChange) {
  struct Case {
    const char* what;
    std::function<void(EchoMachine&)> arrange;
    std::function<bool(EchoMachine&)> happened;
  };
  std::unique_ptr<PipeKeys> keys;
  const Case cases[] = {
      {"its time", [](EchoMachine& e) { e.machine->WakeBy(e.clock.ms + 40); },
       [](EchoMachine&) { return true; }},
      {"a key, as the terminal's input gives it",
       [&keys](EchoMachine& e) {
         keys = std::make_unique<PipeKeys>(*e.machine);
         e.machine->AddSource(keys.get());
         e.poller.After(40, [&keys] { keys->Type('k'); });
       },
       [](EchoMachine& e) {
         return e.machine->keyboard.Take() == std::optional<std::uint16_t>('k');
       }},
      {"a byte from the far end, unasked",
       [](EchoMachine& e) { e.poller.After(40, [&e] { e.link->Arrive("b"); }); },
       [](EchoMachine& e) { return e.received == 2 && e.receivedAtMs == 10'040; }},
      {"the far end drops DCD",
       [](EchoMachine& e) { e.poller.After(40, [&e] { e.link->DropCarrier(); }); },
       [](EchoMachine& e) { return !(e.machine->In(0x3FE) & pc::uart::msr::kDcd); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EchoMachine e;
    ASSERT_TRUE(e.Exchange());
    ASSERT_TRUE(e.machine->In(0x3FE) & pc::uart::msr::kDcd);
    c.arrange(e);
    e.machine->WaitForKeyOrEvent();
    EXPECT_EQ(e.clock.ms, 10'040u) << "the wait did not end in its millisecond";
    EXPECT_TRUE(c.happened(e));
    keys.reset();
  }
}

TEST(LoopWaits, TheLineIsHeardDuringADelay) {
  EchoMachine e;
  e.poller.After(10, [&e] { e.link->Arrive("d"); });
  e.machine->Delay(50);
  EXPECT_EQ(e.received, 1);
  EXPECT_EQ(e.receivedAtMs, 10'010u) << "the interrupt came when the byte did";
  EXPECT_EQ(e.clock.ms, 10'050u);
}

TEST(LoopWaits, ABusyProgramHearsTheLineAtItsNextKeyboardCheck) {
  // Nothing moves the line while the program runs: the byte waits in the kernel until the
  // program looks, which it does at every check of an empty keyboard.
  EchoMachine e;
  ASSERT_TRUE(e.Exchange());
  e.link->Arrive("b");
  EXPECT_EQ(e.received, 1) << "nothing runs beside the program";
  for (int check = 0; check < 3; ++check)
    e.machine->IdleCheck();
  EXPECT_EQ(e.received, 2);
  EXPECT_EQ(e.clock.ms, 10'000u);
}

TEST(LoopWaits, AKeyIsHeardWhileTheLineFloods) {
  // A far end that never stops keeps every wait of the program short: the keyboard and the
  // signals are still looked at once a millisecond.
  EchoMachine e(0, false);
  PipeKeys keys(*e.machine);
  e.machine->AddSource(&keys);
  const std::string block(64, 'f');
  e.link->Arrive(block);
  keys.Type('k');
  const std::uint64_t start = e.clock.ms;
  for (int check = 0; check < 2000 && !e.machine->keyboard.Available(); ++check) {
    if (check % 10 == 9) e.clock.Advance(1);  // the program's own work takes time
    e.link->Arrive(block);
    e.machine->IdleCheck();
  }
  ASSERT_TRUE(e.machine->keyboard.Available());
  EXPECT_LE(e.clock.ms - start, 1u);
  EXPECT_GT(e.received, 64);
}

}  // namespace
}  // namespace quorvel
