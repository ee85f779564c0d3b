#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/uart.h"
#include "temp_dir.h"
#include "test_machine.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::TestMachine;

TEST(DosNames, WildcardsMatchAsDosHadThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "readme.txt", true},   {"*.*", "readme", true},     {"*", "readme", true},
      {"*", "readme.txt", false},    {"*.TXT", "readme.txt", true}, {"R?ADME.*", "readme.c", true},
      {"READ?.*", "read.c", true},   {"READ?.*", "reads.c", true}, {"READ?.*", "readme.c", false},
      {"A*.B", "abc.b", true},       {"A*.B", "abc.bb", false},    {"*.", "noext", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::DosNameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(DosFiles, ExistingFilesAreFoundWhateverTheCaseAndNewOnesKeepTheirName) {
  TempDir dir;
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

  uart.SetModemLines({true, false, false, true});
  std::uint8_t msr = uart.Read(kModemStatus);
  EXPECT_EQ(msr, msr::kCts | msr::kDcd | msr::kDeltaCts | msr::kDeltaDcd);
  EXPECT_EQ(uart.Read(kModemStatus), msr::kCts | msr::kDcd) << "deltas clear on read";

  for (std::size_t i = 0; i < pc::Uart::kTransmitQueueLimit; ++i) uart.Write(kData, 'x');
  EXPECT_FALSE(uart.Read(kLineStatus) & lsr::kThrEmpty) << "the wire is full";
  std::vector<std::uint8_t> out;
  EXPECT_EQ(uart.TakeTransmit(out), pc::Uart::kTransmitQueueLimit);
  EXPECT_TRUE(uart.Read(kLineStatus) & lsr::kThrEmpty);
}

TEST(Machine, AnUnownedInterruptIsEndedByTheBiosAndTheByteWaits) {
  TestMachine t;
  pc::Machine& m = t.machine();
  m.Out(0x3FC, pc::uart::mcr::kOut2);
  m.Out(0x3F9, pc::uart::ier::kReceivedData);
  m.Out(0x21, 0x00);  // unmasked, but the vector is still the BIOS's own
  m.SetReceiveCredit(0, 10);
  t.com1().Queue("ab");
  m.ServiceIo();
  EXPECT_EQ(m.pic.InService(), 0);
  EXPECT_TRUE(m.com1.ReceiverHoldsByte());
  EXPECT_EQ(m.In(0x3F8), 'a');
}

}  // namespace
}  // namespace quorvel
