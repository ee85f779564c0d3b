#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/draw_pacing.h"
#include "pc/notices.h"
#include "pc/printer.h"
#include "pc/uart.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;

TEST(DosNames, WildcardsMatchAsDosHadThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "readme.txt", true}, {"*.*", "readme", true},       {"*", "readme", true},
      {"*", "readme.txt", false},  {"*.TXT", "readme.txt", true}, {"R?ADME.*", "readme.c", true},
      {"READ?.*", "read.c", true}, {"READ?.*", "reads.c", true},  {"READ?.*", "readme.c", false},
      {"A*.B", "abc.b", true},     {"A*.B", "abc.bb", false},     {"*.", "noext", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(DosFiles, ExistingFilesAreFoundWhateverTheCaseAndNewOnesKeepTheirName) {
  InTempDir dir;
  TestMachine t;
  pc::Dos& dos = t.pc().dos;
  dir.Write("Mixed.Txt", "content");
  std::filesystem::create_directory(dir.Path() / "Dir");
  pc::DosFile file;
  ASSERT_EQ(dos.OpenRead("c:MIXED.TXT", file), 0);
  std::uint8_t buffer[16];
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 7u);
  file.Close();

  ASSERT_EQ(dos.Create("MIXED.TXT", file), 0);  // rewrites the existing file
  file.Write("new");
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(dir.Read("Mixed.Txt"), "new");

  ASSERT_EQ(dos.Create("DIR\\New.Dat", file), 0);
  file.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "Dir" / "New.Dat"));
  EXPECT_EQ(dos.Create("NODIR\\X", file), pc::dos::kPathNotFound);
  EXPECT_EQ(dos.OpenRead("absent", file), pc::dos::kFileNotFound);
  EXPECT_NE(dos.OpenRead("dir", file), 0) << "a directory is no file to read";
}

TEST(DosFiles, NamesWithAccentedLettersAreUtf8OnTheDisk) {
  InTempDir dir;
  TestMachine t;
  pc::Dos& dos = t.pc().dos;
  pc::DosFile file;
  // Typed at a prompt, the letters come in the PC's code page: c cedilla is 0x87, e acute 0x82.
  ASSERT_EQ(dos.Create("fa\x87"
                       "ade.bin",
                       file),
            0);
  file.Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "fa\u00e7ade.bin"));
  dir.Write("r\u00e9sum\u00e9.bin", "cv");
  EXPECT_EQ(dos.OpenRead("r\x82sum\x82.bin", file), 0);
  EXPECT_EQ(dos.OpenRead("R\x82SUM\x82.BIN", file), 0);
  EXPECT_EQ(dos.OpenRead("r\u00e9sum\u00e9.bin", file), 0) << "a name in UTF-8 stays as it is";
  const auto found = dos.FindAll("r?sum?.*", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].dosName, "r\x82sum\x82.bin") << "shown as the screen has it";
}

TEST(DosFiles, APipeOrADeviceIsNoFileToRead) {
  InTempDir dir;
  TestMachine t;
  pc::Dos& dos = t.pc().dos;
  ASSERT_EQ(mkfifo((dir.Path() / "QUORVEL.KEY").c_str(), 0600), 0);
  // A writer that never writes: a read of the pipe would wait for ever.
  const int writer = open((dir.Path() / "QUORVEL.KEY").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  pc::DosFile file;
  EXPECT_EQ(dos.OpenRead("QUORVEL.KEY", file), pc::dos::kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(dos.OpenRead("/dev/null", file), pc::dos::kFileNotFound);
  close(writer);
}

TEST(Printer, APipeThatNobodyReadsIsNotReadyAndHoldsNothing) {
  InTempDir dir;
  ASSERT_EQ(mkfifo("lpt", 0600), 0);
  pc::Printer printer(dir / "lpt");
  std::string reason;
  auto ready = std::async(std::launch::async, [&] { return printer.Ready(reason); });
  if (ready.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int reader = open("lpt", O_RDONLY | O_NONBLOCK);  // lets the open go on
    ready.wait();
    close(reader);
    FAIL() << "opening the printer waited for a reader";
  }
  EXPECT_FALSE(ready.get());
  EXPECT_EQ(reason, dir / "lpt" + ": nothing reads it");
}

TEST(Printer, TheEndDoesNotWaitForACommandThatHasStoppedReading) {
  const std::string output(200 * 1024, 'x');
  std::string reason;
  {
    auto printer = std::make_unique<pc::Printer>("|exec sleep 30");
    ASSERT_TRUE(printer->Write(output, reason)) << reason;
    const auto start = std::chrono::steady_clock::now();
    printer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  pc::Printer printer("|exec sleep 30");
  ASSERT_TRUE(printer.Write(output, reason)) << reason;
  const std::string note = printer.Finish();
  // A pipe takes 64 KiB of it; the rest is said to be dropped.
  EXPECT_NE(note.find("did not take the last"), std::string::npos) << note;
  EXPECT_FALSE(printer.Write("more", reason)) << "nothing is taken after the end";
  EXPECT_EQ(printer.Finish(), "") << "said once";
}

TEST(VirtualClock, CountsDatesAndWeekdays) {
  pc::VirtualClock clock({2024, 2, 28, 23, 59, 59, 0, 3});
  clock.Advance(1000);
  pc::DateTime t = clock.Now();
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29) << "a leap year";
  EXPECT_EQ(t.dayOfWeek, 4);
  clock.Advance(86400 * 1000);
  t = clock.Now();
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.dayOfWeek, 5);
  EXPECT_EQ(clock.MsToNextSecond(), 1000u);
  clock.Advance(250);
  EXPECT_EQ(clock.MsToNextSecond(), 750u);
  EXPECT_EQ(clock.Now().hundredths, 25);
}

TEST(Uart, RegistersBehaveAsTheChipDoes) {
  pc::Uart uart(0x3F8, 4);
  using namespace pc::uart;
  uart.Write(kLineControl, lcr::kDivisorLatch);
  uart.Write(kData, 48);  // 2400 baud
  uart.Write(kInterruptEnable, 0);
  EXPECT_EQ(uart.Read(kData), 48) << "the divisor reads back while the latch is open";
  uart.Write(kLineControl, 0x1A);  // 7 bits, even parity, one stop bit
  pc::LineSettings settings;
  ASSERT_TRUE(uart.TakeSettingsChange(settings));
  EXPECT_EQ(settings, (pc::LineSettings{2400, 7, 'E', 1}));
  EXPECT_FALSE(uart.TakeSettingsChange(settings)) << "handed over once";
  uart.Write(kLineControl, 0x1A | lcr::kBreak);
  EXPECT_FALSE(uart.TakeSettingsChange(settings)) << "break is no change of settings";

  EXPECT_EQ(uart.Read(kInterruptId), iir::kNonePending);
  uart.Write(kInterruptEnable, ier::kReceivedData);
  EXPECT_FALSE(uart.InterruptRequested());
  uart.Receive('a');
  EXPECT_FALSE(uart.InterruptRequested()) << "OUT2 gates the interrupt";
  uart.Write(kModemControl, mcr::kOut2 | mcr::kDtr);
  EXPECT_TRUE(uart.InterruptRequested());
  EXPECT_EQ(uart.Read(kInterruptId), iir::kReceivedData);
  EXPECT_FALSE(uart.Receive('b')) << "an unread byte is overrun";
  EXPECT_TRUE(uart.Read(kLineStatus) & lsr::kOverrun);
  EXPECT_FALSE(uart.Read(kLineStatus) & lsr::kOverrun) << "reading LSR clears the error";
  EXPECT_EQ(uart.Read(kData), 'b');
  EXPECT_FALSE(uart.Read(kLineStatus) & lsr::kDataReady);
  for (std::string_view burst : {"xyz", "pq"}) {
    uart.ReceiveBurst(reinterpret_cast<const std::uint8_t*>(burst.data()), burst.size());
    std::string got;
    while (uart.Read(kLineStatus) & lsr::kDataReady)
      got += static_cast<char>(uart.Read(kData));
    EXPECT_EQ(got, burst) << "a burst is read in order, and the next one after it";
  }

  uart.SetModemLines({true, false, false, true});
  std::uint8_t msr = uart.Read(kModemStatus);
  EXPECT_EQ(msr, msr::kCts | msr::kDcd | msr::kDeltaCts | msr::kDeltaDcd);
  EXPECT_EQ(uart.Read(kModemStatus), msr::kCts | msr::kDcd) << "deltas clear on read";

  // A sender's run in one step is the LSR reads and THR writes it stands for, or nothing.
  uart.Receive('c');
  EXPECT_FALSE(uart.Receive('d'));
  std::size_t queued = 0;
  const std::uint8_t sent[] = {'t', 'u'};
  ASSERT_EQ(uart.TransmitRun(sent, 2, queued), 2u);
  EXPECT_EQ(queued, 2u);
  EXPECT_EQ(uart.Read(kLineStatus) & lsr::kOverrun, 0) << "its LSR reads clear the error";
  EXPECT_EQ(uart.Read(kData), 'd');
  const std::uint8_t lineControl = uart.Read(kLineControl);
  uart.Write(kLineControl, lineControl | lcr::kDivisorLatch);
  EXPECT_EQ(uart.TransmitRun(sent, 1, queued), 0u) << "THR is the divisor's low byte now";
  uart.Write(kLineControl, lineControl);
  pc::LineChange change;
  while (uart.NextLineChange(change, 1))  // the port's to make; none waits for these bytes
    uart.PopLineChange();
  std::vector<std::uint8_t> out;
  EXPECT_EQ(uart.TakeTransmit(out), 2u);
  EXPECT_EQ(out, std::vector<std::uint8_t>(sent, sent + 2));

  for (std::size_t i = 0; i + 1 < pc::Uart::kTransmitQueueLimit; ++i)
    uart.Write(kData, 'x');
  EXPECT_EQ(uart.TransmitRun(sent, 2, queued), 1u) << "as far as there is room";
  EXPECT_EQ(queued, pc::Uart::kTransmitQueueLimit);
  out.clear();
  EXPECT_EQ(uart.TakeTransmit(out), pc::Uart::kTransmitQueueLimit);

  for (std::size_t i = 0; i < pc::Uart::kTransmitQueueLimit; ++i)
    uart.Write(kData, 'x');
  EXPECT_FALSE(uart.Read(kLineStatus) & lsr::kThrEmpty) << "the wire is full";
  EXPECT_EQ(uart.TransmitRun(sent, 1, queued), 0u);
  out.clear();
  EXPECT_EQ(uart.TakeTransmit(out), pc::Uart::kTransmitQueueLimit);
  EXPECT_TRUE(uart.Read(kLineStatus) & lsr::kThrEmpty);
}

TEST(Uart, AReceiveRunReadsAsTheRegistersDoOneByOne) {
  // The run is the interrupt routine's loop (LSR, then RBR while it tells of data) in one
  // step: the bytes, the status it ends on and what stays for later must all be the loop's.
  using namespace pc::uart;
  struct Case {
    std::size_t arrived, depth, onTheLine, max;
    bool latch;
  };
  const Case cases[] = {
      {0, 0, 0, 64, false}, {1, 0, 0, 64, false},  {5, 8, 0, 64, false},    {5, 2, 0, 64, false},
      {5, 8, 0, 3, false},  {5, 8, 0, 5, false},   {5, 8, 0, 6, false},     {3, 8, 10, 64, false},
      {3, 8, 10, 7, false}, {0, 8, 10, 64, false}, {70, 80, 20, 64, false}, {2, 8, 0, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "arrived " << c.arrived << " depth " << c.depth << " on the line "
                 << c.onTheLine << " max " << c.max << (c.latch ? " latch" : ""));
    std::vector<std::uint8_t> bytes(c.arrived + c.onTheLine);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    pc::Uart loop(0x3F8, 4), run(0x3F8, 4);
    for (pc::Uart* u : {&loop, &run}) {
      u->ReceiveEach(bytes.data(), c.arrived, c.depth);
      if (c.latch) {
        u->Write(kLineControl, lcr::kDivisorLatch | 0x03);
        u->Write(kData, 12);
      }
    }
    pc::Uart::LineFeed loopFeed{bytes.data() + c.arrived, c.onTheLine};
    pc::Uart::LineFeed runFeed = loopFeed;
    std::vector<std::uint8_t> byLoop, byRun(c.max);
    std::uint8_t loopStatus = 0, runStatus = 0;
    {
      pc::Uart::Hold hold(loop, &loopFeed);
      while (byLoop.size() < c.max && ((loopStatus = loop.Read(kLineStatus)) & lsr::kDataReady))
        byLoop.push_back(loop.Read(kData));
    }
    {
      pc::Uart::Hold hold(run, &runFeed);
      byRun.resize(run.ReceiveRun(byRun.data(), c.max, runStatus));
    }
    EXPECT_EQ(byRun, byLoop);
    EXPECT_EQ(runStatus, loopStatus);
    EXPECT_EQ(runFeed.left, loopFeed.left);
    // What is left reads alike, register by register.
    for (pc::Uart* u : {&loop, &run})
      u->Write(kLineControl, 0x03);
    for (int read = 0; read < 200; ++read) {
      const std::uint8_t status = loop.Read(kLineStatus);
      ASSERT_EQ(run.Read(kLineStatus), status) << "read " << read;
      if (!(status & lsr::kDataReady)) break;
      ASSERT_EQ(run.Read(kData), loop.Read(kData)) << "read " << read;
    }
  }
}

// Each row starts as a letter of its own across the screen; a scroll moves the window's part
// of the rows only and blanks the row it leaves, in the text colour.
TEST(Crt, AScrollMovesTheWindowsPartOfTheRowsOnly) {
  struct Case {
    const char* what;
    int left, top;  // the window ends at the screen's right and bottom
    int cursorRow;  // in the window
    char op;        // 'n': line feed, 'd': DelLine, 'i': InsLine
    // Row by row, the letter the window's part holds afterwards ('.' blank), from the top.
    std::string window;
  };
  const Case cases[] = {
      {"line feed, full width", 1, 2, 24, 'n', "CDEFGHIJKLMNOPQRSTUVWXY."},
      {"line feed, part width", 10, 3, 23, 'n', "DEFGHIJKLMNOPQRSTUVWXY."},
      {"delete, full width", 1, 1, 4, 'd', "ABCEFGHIJKLMNOPQRSTUVWXY."},
      {"delete, part width", 10, 3, 2, 'd', "CEFGHIJKLMNOPQRSTUVWXY."},
      {"insert, full width", 1, 1, 5, 'i', "ABCD.EFGHIJKLMNOPQRSTUVWX"},
      {"insert, part width", 10, 3, 1, 'i', ".CDEFGHIJKLMNOPQRSTUVWX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    pc::Crt& crt = t.pc().crt;
    std::uint8_t* screen = t.machine().memory.Screen();
    for (int row = 0; row < pc::kScreenRows; ++row)
      for (int column = 0; column < pc::kScreenColumns; ++column) {
        screen[(row * pc::kScreenColumns + column) * 2] = static_cast<std::uint8_t>('A' + row);
        screen[(row * pc::kScreenColumns + column) * 2 + 1] = 0x07;
      }
    crt.Window(c.left, c.top, 80, 25);
    crt.TextBackground(1);
    crt.GotoXY(1, c.cursorRow);
    if (c.op == 'n') crt.Write('\n');
    if (c.op == 'd') crt.DelLine();
    if (c.op == 'i') crt.InsLine();
    ASSERT_EQ(c.window.size(), static_cast<std::size_t>(26 - c.top));
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      const char own = static_cast<char>('A' + row - 1);
      const char inWindow = row < c.top ? own : c.window[row - c.top];
      const char moved = inWindow == '.' ? ' ' : inWindow;
      const std::string expected = std::string(c.left - 1, own) + std::string(81 - c.left, moved);
      EXPECT_EQ(t.Row(row), expected) << "row " << row;
      EXPECT_EQ(t.Attr(80, row), inWindow == '.' ? 0x17 : 0x07) << "row " << row;
    }
  }
}

// A text written at once lands as it does a character at a time: wrapping at the window's
// edge, scrolling at its foot, and the control characters.
TEST(Crt, ATextLandsAsItsCharactersDoOneByOne) {
  const std::string line(100, 'x');
  const std::string texts[] = {
      "Received and verified block 17\r\n",
      line + "\r\n" + line,
      "ab\bc\a\rd\n\n\n" + std::string(75, 'y') + "z\x01\x1a",
  };
  struct Window {
    int left, top, right, bottom, column, row;
  };
  const Window windows[] = {{1, 1, 80, 25, 1, 1}, {10, 3, 80, 25, 60, 22}, {5, 5, 20, 7, 1, 3}};
  for (const Window& w : windows)
    for (const std::string& text : texts) {
      TestMachine whole, single;
      for (TestMachine* t : {&whole, &single}) {
        t->pc().crt.Window(w.left, w.top, w.right, w.bottom);
        t->pc().crt.TextColor(14);
        t->pc().crt.GotoXY(w.column, w.row);
      }
      whole.pc().crt.Write(text);
      for (char c : text)
        single.pc().crt.Write(c);
      for (int row = 1; row <= pc::kScreenRows; ++row) {
        ASSERT_EQ(whole.Row(row), single.Row(row)) << "row " << row;
        for (int column = 1; column <= pc::kScreenColumns; ++column)
          ASSERT_EQ(whole.Attr(column, row), single.Attr(column, row));
      }
      EXPECT_EQ(whole.pc().crt.WhereX(), single.pc().crt.WhereX());
      EXPECT_EQ(whole.pc().crt.WhereY(), single.pc().crt.WhereY());
    }
}

TEST(Machine, AnUnownedInterruptIsEndedByTheBiosAndTheByteWaits) {
  TestMachine t;
  pc::Machine& m = t.machine();
  m.Out(0x3FC, pc::uart::mcr::kOut2);
  m.Out(0x3F9, pc::uart::ier::kReceivedData);
  m.Out(0x21, 0x00);  // unmasked, but the vector is still the BIOS's own
  m.SetReceiveCredit(0, 10, 0);
  t.com1().Queue("ab");
  m.ServiceIo();
  EXPECT_EQ(m.pic.InService(), 0);
  EXPECT_TRUE(m.com1.ReceiverHoldsByte());
  EXPECT_EQ(m.In(0x3F8), 'a');
}

TEST(Machine, AnIdleWaitEndsByTheTimeTheProgramAskedFor) {
  // Idle waits last to the next whole second of the clock unless the program has a time of
  // its own (a quiet check of a second from an EOT that came at x.300).
  TestMachine t;
  pc::Machine& m = t.machine();
  m.clock.Advance(300 - m.clock.SteadyMs() % 1000);
  auto idleWait = [&] {
    const std::uint64_t before = m.clock.SteadyMs();
    for (int check = 0; check < 3; ++check)
      m.IdleCheck();
    return m.clock.SteadyMs() - before;
  };
  m.WakeBy(m.clock.SteadyMs() + 250);
  EXPECT_EQ(idleWait(), 250u);
  EXPECT_EQ(idleWait(), 450u) << "to the whole second once the time has passed";
}

TEST(Machine, WhatTheProgramSentLeavesAtItsNextKeyboardCheck) {
  // An XMODEM answer must not wait for the program's next wait: that comes only after a few
  // more turns of its loop.
  TestMachine t;
  pc::Machine& m = t.machine();
  m.Out(0x3F8, 'a');
  m.Out(0x3F8, 'b');
  EXPECT_EQ(t.com1().Sent(), "") << "a packet is not sent while it is being written";
  m.IdleCheck();
  EXPECT_EQ(t.com1().Sent(), "ab");
}

// A device with no modem lines and no settings of its own, for the links of these tests.
class TestDevice : public pc::Link {
 public:
  void SetModemControl(bool, bool) override {}
  pc::ModemLines GetModemLines() override { return {}; }
  void ApplyLineSettings(const pc::LineSettings&) override {}
  void SetBreak(bool) override {}
  bool ReadUnderCredit() const override { return false; }
};

// A device whose far end takes nothing: what the program sends stays on the wire.
class StuckLink final : public TestDevice {
 public:
  void Arrive(std::string_view bytes) { incoming_ += bytes; }
  std::size_t Unread() const { return incoming_.size(); }
  std::string Name() const override { return "stuck"; }
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
    const std::size_t n = std::min(max, incoming_.size());
    std::copy_n(incoming_.begin(), n, buffer);
    incoming_.erase(0, n);
    return n;
  }
  std::size_t Write(const std::uint8_t*, std::size_t) override { return 0; }

 private:
  std::string incoming_;
};

// COM1's receive interrupt on, with this routine behind IRQ 4.
void InstallReceiveInterrupt(pc::Machine& m, std::function<void()> routine) {
  m.WriteVector(pc::pic::kVectorBase + 4, m.AddInterruptRoutine(std::move(routine)));
  m.Out(0x3FC, pc::uart::mcr::kOut2);
  m.Out(0x3F9, pc::uart::ier::kReceivedData);
  m.Out(0x21, 0x00);
}

// An inline machine with a StuckLink on COM1 and the receive interrupt on, so that each test
// gives only its interrupt routine.
struct DeviceMachine {
  explicit DeviceMachine(std::function<void(pc::Machine&)> routine) {
    pc::MachineOptions options;
    options.clock = &clock;
    options.inlineIo = true;
    auto link = std::make_unique<StuckLink>();
    line = link.get();
    options.links[0] = std::move(link);
    machine = std::make_unique<pc::Machine>(std::move(options));
    InstallReceiveInterrupt(*machine, [this, routine] { routine(*machine); });
  }
  pc::VirtualClock clock;
  StuckLink* line = nullptr;  // owned by the machine
  std::unique_ptr<pc::Machine> machine;
};

// The draw rule, on a clock that the test moves and the pacing takes for a real one.
class SteppedClock final : public pc::Clock {
 public:
  pc::DateTime Now() override { return {}; }
  std::uint64_t SteadyMs() override { return ms; }
  std::uint32_t MsToNextSecond() override { return static_cast<std::uint32_t>(1000 - ms % 1000); }
  std::uint64_t ms = 10'000;
};

class BareBus final : public pc::Bus {
 protected:
  void Transmitted(std::size_t) override {}
  void LinesWritten() override {}
  void TransmitterFull(pc::Uart&) override {}
};

// Notes when a drawing showed something new, as the user's terminal would.
class FrameRecorder final : public pc::Display {
 public:
  explicit FrameRecorder(pc::Clock& clock) : clock_(clock) {}
  bool Draw(const pc::Memory& memory, const pc::CursorState&, std::uint8_t) override {
    const std::uint8_t* screen = memory.Screen();
    if (std::equal(screen, screen + pc::kScreenBytes, shown_.begin())) return false;
    std::copy(screen, screen + pc::kScreenBytes, shown_.begin());
    frames.push_back({clock_.SteadyMs(), static_cast<std::uint16_t>(screen[0] | screen[2] << 8)});
    return true;
  }
  void Bell() override {}

  struct Frame {
    std::uint64_t ms;
    std::uint16_t count;  // what the first two cells showed
  };
  std::vector<Frame> frames;

 private:
  pc::Clock& clock_;
  std::array<std::uint8_t, pc::kScreenBytes> shown_{};
};

TEST(DrawPacing, TheScreenFollowsAQuietLineAtOnceAndABusyOneInFrames) {
  // The program's life as the pacing sees it, a millisecond at a time: a byte is written to
  // the screen (the first two cells count the bytes) and the program waits again; a key goes out
  // and the program waits with nothing new to show; in between the program sits in its wait,
  // whose timer asks for what is owed.
  struct Case {
    const char* what;
    std::vector<std::uint64_t> bytes;   // ms after the start
    std::vector<std::uint64_t> keys;    // a wait that has nothing new to show, before the bytes
    std::vector<std::uint64_t> atOnce;  // bytes that must be on the screen in their own ms
  };
  auto every = [](std::uint64_t from, std::uint64_t to, std::uint64_t step) {
    std::vector<std::uint64_t> times;
    for (std::uint64_t t = from; t <= to; t += step)
      times.push_back(t);
    return times;
  };
  const Case cases[] = {
      {"a byte after a quiet spell", {500}, {}, {500}},
      {"the echo of a key, in the key's millisecond", {500}, {500}, {500}},
      {"the echo of a key, a millisecond later", {501}, {500}, {501}},
      {"keys typed 100 ms apart, each echoed", {501, 601, 701}, {500, 600, 700}, {501, 601, 701}},
      {"a burst, a byte every millisecond", every(500, 1500, 1), {}, {500}},
      {"a trickle, a byte every 7 ms", every(500, 1500, 7), {}, {500}},
      {"a screen straight after another (the menu, then the mode a command file chose)",
       {500, 502},
       {},
       {500, 502}},
      {"three screens straight after one another: the third waits",
       {500, 501, 502},
       {},
       {500, 501}},
      {"a burst, then a byte after a quiet spell",
       [&] {
         auto times = every(500, 800, 1);
         times.push_back(1000);
         return times;
       }(),
       {},
       {500, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SteppedClock clock;
    BareBus bus;
    FrameRecorder display(clock);
    pc::NoticeBoard notices;
    pc::DrawPacing draw(clock, &display, bus, notices);
    draw.Refresh(true);  // the screen as the program starts
    display.frames.clear();
    const std::uint64_t start = clock.ms;
    std::size_t nextByte = 0;
    std::size_t nextKey = 0;
    std::uint16_t written = 0;
    std::vector<std::uint64_t> writtenAt(1 << 16, 0);  // by the count a byte left
    const std::uint64_t end = c.bytes.back() + 100;
    for (std::uint64_t t = 0; t <= end; ++t) {
      clock.ms = start + t;
      bool waited = false;
      while (nextKey < c.keys.size() && c.keys[nextKey] == t) {
        ++nextKey;
        draw.BeforeWait();
        waited = true;
      }
      while (nextByte < c.bytes.size() && c.bytes[nextByte] == t) {
        ++nextByte;
        ++written;
        bus.memory.Screen()[0] = static_cast<std::uint8_t>(written);
        bus.memory.Screen()[2] = static_cast<std::uint8_t>(written >> 8);
        writtenAt[written] = clock.ms;
        draw.Refresh(false);
        draw.BeforeWait();
        waited = true;
      }
      if (!waited) draw.Owed();
    }
    const auto& frames = display.frames;
    ASSERT_FALSE(frames.empty());
    // Two frames at once after a quiet spell at most, then one a frame time.
    for (std::size_t i = 2; i < frames.size(); ++i)
      EXPECT_GE(frames[i].ms - frames[i - 2].ms, 20u) << "frame " << i;
    EXPECT_EQ(frames.back().count, written) << "the last frame shows the last byte";
    EXPECT_LE(frames.back().ms - (start + c.bytes.back()), 20u) << "the last frame is late";
    for (const std::uint64_t t : c.atOnce) {
      const bool shown = std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
        return frame.ms == start + t && writtenAt[frame.count] == start + t;
      });
      EXPECT_TRUE(shown) << "the byte at " << t << " ms waits for a frame";
    }
  }
}

TEST(DrawPacing, AScreenPaintedByABusyProgramIsDrawnWholeByTheWaitAfterIt) {
  // The program starts and paints its menu cell by cell for 8 ms, then a command file takes
  // it into terminal mode, which paints its own screen and waits for the line.
  SteppedClock clock;
  BareBus bus;
  FrameRecorder display(clock);
  pc::NoticeBoard notices;
  pc::DrawPacing draw(clock, &display, bus, notices);
  // The colours of 256 cells, a millisecond for every 32, and the first cell last: a frame
  // shows the number of the screen once it is whole.
  auto paint = [&](std::uint8_t screen) {
    for (int cell = 0; cell < 256; ++cell) {
      if (cell % 32 == 0) ++clock.ms;
      bus.memory.Screen()[2 * cell + 1] = screen;
      draw.Refresh(false);
    }
    bus.memory.Screen()[0] = screen;
    bus.memory.Screen()[2] = 0;
    draw.Refresh(false);
  };
  const std::uint64_t start = clock.ms;
  paint(1);
  EXPECT_TRUE(display.frames.empty()) << "a half-painted menu was drawn";
  draw.BeforeWait();  // the menu reads its key
  paint(2);
  draw.BeforeWait();  // terminal mode waits for the line
  ASSERT_EQ(display.frames.size(), 2u);
  EXPECT_EQ(display.frames[0].ms, start + 8) << "the menu waits for a frame";
  EXPECT_EQ(display.frames[1].count, 2) << "terminal mode's screen half painted";
  EXPECT_EQ(display.frames[1].ms, start + 16) << "terminal mode's screen waits for a frame";
}

TEST(Machine, ADeviceReadReachesTheInterruptRoutineWhole) {
  // A routine that loops while data is ready takes a whole read in one interrupt; one that
  // takes a byte an interrupt gets every byte too, in order.
  for (bool byteAnInterrupt : {false, true}) {
    SCOPED_TRACE(byteAnInterrupt ? "a byte an interrupt" : "a loop");
    std::string got;
    int interrupts = 0;
    DeviceMachine d([&](pc::Machine& m) {
      ++interrupts;
      do
        got += static_cast<char>(m.In(0x3F8));
      while (!byteAnInterrupt && (m.In(0x3FD) & pc::uart::lsr::kDataReady));
      m.Out(pc::pic::kCommandPort, pc::pic::kEndOfInterrupt);
    });
    std::string sent;
    for (int i = 0; i < 300; ++i)
      sent += static_cast<char>(i * 7);
    d.line->Arrive(sent);
    d.machine->ServiceIo();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(interrupts, byteAnInterrupt ? 300 : 1);
  }
}

TEST(Machine, TheInterruptRoutineTakesBytesWhileTheWireIsFull) {
  // The routine reads the line status for every byte; with the transmitter full that read
  // must not wait for the wire to drain, since the pass the routine runs in is what drains it.
  std::string got;
  DeviceMachine d([&](pc::Machine& m) {
    while (m.In(0x3FD) & pc::uart::lsr::kDataReady)
      got += static_cast<char>(m.In(0x3F8));
    m.Out(pc::pic::kCommandPort, pc::pic::kEndOfInterrupt);
  });
  pc::Machine& m = *d.machine;
  // A wire's worth waits for the link and another fills the transmitter.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < pc::Uart::kTransmitQueueLimit; ++i)
      m.com1.Write(pc::uart::kData, 'x');
    if (round == 0) m.ServiceIo();
  }
  d.line->Arrive("abc");
  m.ServiceIo();
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(m.com1.TransmitQueued(), pc::Uart::kTransmitQueueLimit);
}

TEST(Machine, ADeviceWhoseInterruptNobodyTakesIsLeftInTheKernel) {
  // The port given back (its line masked at the 8259, or its interrupts off): the receiver
  // and the 15 bytes behind it fill, and the rest waits in the link instead of overrunning.
  std::string got;
  DeviceMachine d([&](pc::Machine& m) {
    while (m.In(0x3FD) & pc::uart::lsr::kDataReady)
      got += static_cast<char>(m.In(0x3F8));
    m.Out(pc::pic::kCommandPort, pc::pic::kEndOfInterrupt);
  });
  pc::Machine& m = *d.machine;
  std::string sent;
  for (int i = 0; i < 100; ++i)
    sent += static_cast<char>('0' + i % 64);
  struct Release {
    const char* name;
    std::uint16_t port;
    std::uint8_t off, on;
  };
  const Release releases[] = {
      {"masked at the 8259", 0x21, 0x10, 0x00},
      {"interrupts off", 0x3F9, 0x00, pc::uart::ier::kReceivedData},
  };
  for (const Release& r : releases) {
    SCOPED_TRACE(r.name);
    got.clear();
    m.Out(r.port, r.off);
    d.line->Arrive(sent);
    m.ServiceIo();
    m.ServiceIo();
    EXPECT_EQ(got, "");
    EXPECT_EQ(d.line->Unread(), sent.size() - 16);
    m.Out(r.port, r.on);
    m.ServiceIo();
    m.ServiceIo();
    EXPECT_EQ(got, sent) << "nothing lost, in order";
  }
}

// A device that writes down what reaches it, line changes among the bytes ("<D0>": DTR
// dropped), with the virtual time of each drop and raise; it takes room bytes per write and
// says its output has drained from drainedAtMs on.
class TranscriptLink final : public TestDevice {
 public:
  explicit TranscriptLink(pc::Clock& clock) : clock_(clock) {}
  std::string Name() const override { return "transcript"; }
  std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
  std::size_t Write(const std::uint8_t* data, std::size_t size) override {
    const std::size_t n = std::min(size, room);
    transcript.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
  bool OutputDrained() const override { return clock_.SteadyMs() >= drainedAtMs; }
  void SetModemControl(bool dtr, bool) override {
    if (dtr == dtr_) return;
    dtr_ = dtr;
    transcript += dtr ? "<D1>" : "<D0>";
    dtrChangesMs.push_back(clock_.SteadyMs());
  }
  void SetBreak(bool on) override {
    if (on != break_) transcript += on ? "<B1>" : "<B0>";
    break_ = on;
  }

  std::size_t room = SIZE_MAX;
  std::uint64_t drainedAtMs = 0;
  std::string transcript;
  std::vector<std::uint64_t> dtrChangesMs;

 private:
  pc::Clock& clock_;
  bool dtr_ = false;
  bool break_ = false;
};

struct TranscriptMachine {
  TranscriptMachine() {
    pc::MachineOptions options;
    options.clock = &clock;
    options.inlineIo = true;
    auto link = std::make_unique<TranscriptLink>(clock);
    line = link.get();
    options.links[0] = std::move(link);
    machine = std::make_unique<pc::Machine>(std::move(options));
  }
  void Send(std::string_view bytes) {
    for (char c : bytes)
      machine->Out(0x3F8, static_cast<std::uint8_t>(c));
  }
  void Dtr(bool on) {
    machine->Out(0x3FC,
                 static_cast<std::uint8_t>(pc::uart::mcr::kRts | (on ? pc::uart::mcr::kDtr : 0)));
  }
  // Waits of 10 ms, as the program's delays would be, for ms in all.
  void Wait(std::uint32_t ms) {
    for (std::uint32_t waited = 0; waited < ms; waited += 10)
      machine->Delay(10);
  }
  pc::VirtualClock clock;
  TranscriptLink* line = nullptr;  // owned by the machine
  std::unique_ptr<pc::Machine> machine;
};

TEST(Machine, LineChangesLeaveInTheirPlaceAmongTheBytes) {
  // A link that takes two bytes at a time: every change still comes after the bytes before it.
  TranscriptMachine t;
  t.line->room = 2;
  t.Dtr(true);
  t.Send("abcde");
  t.Dtr(false);
  t.Send("fg");
  t.machine->Out(0x3FB, 0x03 | pc::uart::lcr::kBreak);
  t.Send("h");
  t.machine->Out(0x3FB, 0x03);
  t.Dtr(true);
  t.Send("ij");
  t.Wait(100);
  EXPECT_EQ(t.line->transcript, "<D1>abcde<D0>fg<B1>h<B0><D1>ij");
}

TEST(Machine, AHangUpWaitsForTheLinkToDrainAndKeepsItsLength) {
  // The link's own buffer empties 500 ms on; the program held DTR low for 160 ms.
  TranscriptMachine t;
  t.Dtr(true);
  t.Wait(10);
  const std::uint64_t start = t.clock.SteadyMs();
  t.line->drainedAtMs = start + 500;
  t.Send("bye now");
  t.Dtr(false);
  t.Wait(160);
  t.Dtr(true);
  t.Send("ATZ");
  t.Wait(1000);
  EXPECT_EQ(t.line->transcript, "<D1>bye now<D0><D1>ATZ");
  ASSERT_EQ(t.line->dtrChangesMs.size(), 3u);
  EXPECT_GE(t.line->dtrChangesMs[1], start + 500) << "not before the bytes are on the line";
  EXPECT_LE(t.line->dtrChangesMs[1], start + 520);
  const std::uint64_t low = t.line->dtrChangesMs[2] - t.line->dtrChangesMs[1];
  EXPECT_GE(low, 160u);
  EXPECT_LE(low, 180u) << "as long as the program held it, no longer";
  // A minute on (an auto-dial's next attempt) the line follows the program at once again:
  // the late drop's delay is not carried over to every change after it, and the bytes
  // behind them.
  t.Wait(60'000);
  const std::uint64_t again = t.clock.SteadyMs();
  t.Dtr(false);
  t.Wait(160);
  t.Dtr(true);
  t.Send("ATDT1");
  t.Wait(100);
  EXPECT_EQ(t.line->transcript, "<D1>bye now<D0><D1>ATZ<D0><D1>ATDT1");
  ASSERT_EQ(t.line->dtrChangesMs.size(), 5u);
  EXPECT_LE(t.line->dtrChangesMs[3], again + 20);
  const std::uint64_t lowAgain = t.line->dtrChangesMs[4] - t.line->dtrChangesMs[3];
  EXPECT_GE(lowAgain, 160u);
  EXPECT_LE(lowAgain, 180u);
}

TEST(Machine, AHangUpBehindAFarEndThatNeverReadsIsMadeInTime) {
  // Neither the link's buffer nor the wire ever empties: the drop comes after its bound, the
  // bytes before it are given up, and what follows the raise goes as the link takes it.
  TranscriptMachine t;
  t.Dtr(true);
  t.Wait(10);
  t.line->room = 0;
  t.line->drainedAtMs = UINT64_MAX;
  t.Send("lost");
  const std::uint64_t dropped = t.clock.SteadyMs();
  t.Dtr(false);
  t.Wait(200);
  t.Dtr(true);
  t.Send("ATZ");
  t.Wait(pc::ComPort::kHangUpWaitMs + 200);
  EXPECT_EQ(t.line->transcript, "<D1><D0><D1>");
  ASSERT_EQ(t.line->dtrChangesMs.size(), 3u);
  EXPECT_GE(t.line->dtrChangesMs[1], dropped + pc::ComPort::kHangUpWaitMs);
  EXPECT_LE(t.line->dtrChangesMs[1], dropped + pc::ComPort::kHangUpWaitMs + 20);
  t.line->room = SIZE_MAX;
  t.Wait(20);
  EXPECT_EQ(t.line->transcript, "<D1><D0><D1>ATZ");
}

TEST(Machine, TheEndSendsTheLastBytesBeforeTheLastDrop) {
  TranscriptMachine t;
  t.Dtr(true);
  t.line->room = 3;
  t.line->drainedAtMs = t.clock.SteadyMs() + 50;
  t.Send("the last line\r\n");
  t.Dtr(false);
  t.machine->StopIo();
  EXPECT_EQ(t.line->transcript, "<D1>the last line\r\n<D0>");
}

}  // namespace
}  // namespace quorvel
