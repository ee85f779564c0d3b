#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/uart.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::TestMachine;

// A program whose port is installed at the default settings, with a line that pushes bytes
// as fast as they come (no credit), so that the ring itself is what is tested.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    t.com1().SetReadUnderCredit(false);
    CommSettings(p, '0');
    t.com1().TakeSent();
  }

  // Bytes that arrive from the line and wait in the ring.
  void Arrive(std::size_t count, char fill = 'x') {
    t.com1().Queue(std::string(count, fill));
    t.machine().ServiceIo();
  }
  int Waiting() {
    int d = p.serial.RingHead - p.serial.RingTail;
    return d < 0 ? d + serial::kRingSize : d;
  }
  bool Fetch(std::uint8_t& ch) {
    std::uint16_t got = 0;
    FetchByte(p, ch, got);
    return got == 1;
  }
  void Drain(int count) {
    std::uint8_t ch;
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(Fetch(ch));
  }
  // Ring full enough for an XOFF, then emptied until the next fetch finds 800 free positions
  // (not yet above the XON level).
  void ThrottleThenDrainTo800Free() {
    Arrive(3900);
    std::uint8_t ch;
    Fetch(ch);  // XOFF
    Drain(Waiting() - 3295);
    t.machine().ServiceIo();
    t.com1().TakeSent();
    ASSERT_EQ(p.serial.XoffSent, 1);
  }
  // A line that outruns the ring: more room given than the ring has, as on a chip that
  // cannot hold bytes back.
  void Unheld() { t.machine().SetReceiveCredit(0, 1 << 20, 0); }
  static int Count(const std::string& s, char c) {
    return static_cast<int>(std::count(s.begin(), s.end(), c));
  }

  TestMachine t;
  Program& p = t.program();
};

TEST_F(DriverTest, BytesArriveInOrderAndTheRingEmpties) {
  t.com1().Queue(
      std::string("\x00\xff"
                  "AB",
                  4));
  t.machine().ServiceIo();
  std::string got;
  std::uint8_t ch = 0;
  while (Fetch(ch))
    got += static_cast<char>(ch);
  EXPECT_EQ(got, std::string("\x00\xff"
                             "AB",
                             4));  // all eight bits, NUL included
  ch = 'q';
  EXPECT_FALSE(Fetch(ch));
  EXPECT_EQ(ch, 'q') << "an empty ring leaves the caller's byte alone";
}

TEST_F(DriverTest, RingHolds4094AndThe4095thReadsAsEmptyWithOneReport) {
  Unheld();
  Arrive(4094);
  EXPECT_EQ(Waiting(), 4094);
  EXPECT_EQ(p.serial.OverflowFlag, 0);
  Arrive(1);
  EXPECT_EQ(Waiting(), 0) << "the head caught up with the tail";
  EXPECT_EQ(p.serial.OverflowFlag, 1);

  std::uint8_t ch;
  int bells = t.screen().Bells();
  EXPECT_FALSE(Fetch(ch));
  EXPECT_EQ(t.screen().Bells(), bells + 1);
  EXPECT_EQ(t.Row(1).substr(0, 52), "QUORVEL receive buffer overflow. Data has been lost.");
  EXPECT_EQ(p.serial.OverflowFlag, 0);
  Fetch(ch);
  EXPECT_EQ(t.screen().Bells(), bells + 1) << "reported once";
}

TEST_F(DriverTest, OverflowGoesToTheSaveFileWhileCapturing) {
  testing::InTempDir dir;
  ASSERT_EQ(t.pc().dos.Create("CAPTURE.TXT", p.files.SaveFile), 0);
  p.flags.CaptureOn = p.flags.SaveFileOpen = true;
  Unheld();
  Arrive(4095);
  std::uint8_t ch;
  int bells = t.screen().Bells();
  Fetch(ch);
  p.files.SaveFile.Close();
  EXPECT_EQ(t.screen().Bells(), bells);
  EXPECT_EQ(dir.Read("CAPTURE.TXT"), "QUORVEL receive buffer overflow. Data has been lost.\r\n");
}

// A device that brings more than the ring holds in one burst: the XOFF goes as the bytes
// fill the ring, before the program fetches any, the ring fills without overrunning, and the
// rest waits in the link until there is room.
TEST_F(DriverTest, ABurstLargerThanTheRingIsThrottledAsItComesAndLosesNothing) {
  std::string burst;
  for (int i = 0; i < 10'000; ++i)
    burst += static_cast<char>('a' + i % 26);
  t.com1().Queue(burst);
  t.machine().ServiceIo();
  t.machine().ServiceIo();  // what the handler sent goes out
  EXPECT_EQ(t.com1().TakeSent(), "\x13") << "XOFF before any fetch";
  EXPECT_EQ(Waiting(), 4094);
  EXPECT_EQ(p.serial.OverflowFlag, 0);
  std::string got;
  for (int guard = 0; guard < 100'000 && got.size() < burst.size(); ++guard) {
    std::uint8_t ch = 0;
    if (Fetch(ch))
      got += static_cast<char>(ch);
    else
      t.machine().ServiceIo();
  }
  EXPECT_TRUE(got == burst) << got.size() << " bytes came of " << burst.size();
  EXPECT_EQ(p.serial.OverflowFlag, 0);
}

TEST_F(DriverTest, XoffOnceWhenFewerThan223PositionsAreFree) {
  Arrive(3872);  // RingFree 223: not yet
  std::uint8_t ch;
  Fetch(ch);
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "");
  Arrive(2);  // 3873 waiting: RingFree 222
  Fetch(ch);
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x13");
  EXPECT_EQ(p.serial.XoffSent, 1);
  Arrive(10);
  for (int i = 0; i < 5; ++i)
    Fetch(ch);
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "") << "no second XOFF while one is outstanding";
}

// The XON does not hold the program: the fetch that sends it returns its byte, the rest of the
// ring is taken at once (a terminal shows it), and the calls that follow send the XON again
// when it is due while the remote stays silent: at once, then every half second, eleven in all.
TEST_F(DriverTest, XonRepeatsElevenTimesOverFiveSecondsWhileTheProgramGoesOn) {
  ThrottleThenDrainTo800Free();
  std::uint8_t ch;
  Fetch(ch);  // 800 free: nothing yet
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "");
  const std::uint64_t start = t.clock().SteadyMs();
  std::vector<std::uint64_t> xonsAt;
  t.com1().OnSent([&](link::ScriptedLink&, std::string_view sent) {
    for (char c : sent)
      if (c == '\x11') xonsAt.push_back(t.clock().SteadyMs() - start);
  });
  int taken = 0;
  while (Fetch(ch))  // 801 free: the XON, and the byte
    ++taken;
  EXPECT_EQ(taken, 3294);
  EXPECT_EQ(t.clock().SteadyMs(), start) << "the ring is emptied without a wait";
  // A terminal's loop: a fetch, then the keyboard check, which waits while nothing comes.
  while (t.clock().SteadyMs() - start < 7000) {
    Fetch(ch);
    t.pc().bios.KeyAvailable();
  }
  const std::vector<std::uint64_t> expected = {0,    0,    500,  1000, 1500, 2000,
                                               2500, 3000, 3500, 4000, 4500};
  EXPECT_EQ(xonsAt, expected);
  EXPECT_EQ(p.serial.XoffSent, 0);
}

// The XON (with its repetition) goes with the first fetch that finds more than 800 positions
// free: not at 800, not one fetch later.
TEST_F(DriverTest, TheXonGoesWithTheFetchThatFinds801Free) {
  ThrottleThenDrainTo800Free();
  std::uint8_t ch;
  ASSERT_TRUE(Fetch(ch));  // finds 800 free
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "");
  ASSERT_TRUE(Fetch(ch));  // finds 801
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x11\x11");
}

TEST_F(DriverTest, ARemoteByteEndsTheXonRepetition) {
  ThrottleThenDrainTo800Free();
  std::uint8_t ch;
  Fetch(ch);
  const std::uint64_t start = t.clock().SteadyMs();
  int xons = 0;
  t.com1().OnSent([&](link::ScriptedLink& line, std::string_view sent) {
    xons += Count(std::string(sent), '\x11');
    if (xons == 3) line.Queue("r");  // the remote starts again after the third XON
  });
  std::uint64_t remoteAt = 0;
  while (t.clock().SteadyMs() - start < 7000) {
    if (Fetch(ch)) {
      if (ch == 'r') remoteAt = t.clock().SteadyMs() - start;
    } else {
      t.pc().bios.KeyAvailable();
    }
  }
  EXPECT_EQ(xons, 3);
  EXPECT_EQ(remoteAt, 500u) << "the remote's byte came with the third XON";
  EXPECT_EQ(p.serial.XoffSent, 0);
}

// A far end that has stopped reading: the wire and the transmitter are full. The XOFF and the
// XON wait for room without holding the program, which goes on taking what the ring holds; once
// the far end reads again they go, in their places after what was queued before them.
TEST_F(DriverTest, AFlowControlByteWaitsForRoomWithoutHoldingTheProgram) {
  pc::Machine& m = t.machine();
  auto fillTransmitter = [&] {
    t.com1().SetWriteRoom(0);
    for (int round = 0; round < 2; ++round) {
      while (m.com1.TransmitQueued() < pc::Uart::kTransmitQueueLimit)
        m.com1.Write(pc::uart::kData, 'k');
      m.ServiceIo();
    }
    ASSERT_FALSE(m.In(0x3FD) & pc::uart::lsr::kThrEmpty);
  };
  auto farEndReads = [&] {
    t.com1().SetWriteRoom(SIZE_MAX);
    m.ServiceIo();
    m.ServiceIo();
    return t.com1().TakeSent();
  };
  fillTransmitter();
  Arrive(3900);
  std::uint8_t ch;
  for (int i = 0; i < 10; ++i)  // still fewer than 223 positions free
    ASSERT_TRUE(Fetch(ch));
  EXPECT_EQ(p.serial.XoffSent, 0) << "due, not sent";
  // The program's next idle wait ends soon for the retry, not at the next whole second.
  ASSERT_GT(t.clock().MsToNextSecond(), 100u);
  const std::uint64_t waitFrom = t.clock().SteadyMs();
  m.WaitForKeyOrEvent();
  EXPECT_LE(t.clock().SteadyMs() - waitFrom, 50u);
  std::string sent = farEndReads();
  EXPECT_EQ(sent, std::string(2 * pc::Uart::kTransmitQueueLimit, 'k'));
  ASSERT_TRUE(Fetch(ch));
  m.ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x13") << "the XOFF once there is room";

  fillTransmitter();
  while (Fetch(ch)) {
  }
  EXPECT_EQ(Waiting(), 0) << "the whole ring taken while the XON waits";
  EXPECT_EQ(p.serial.XoffSent, 1);
  sent = farEndReads();
  EXPECT_EQ(sent.find('\x11'), std::string::npos);
  Fetch(ch);
  m.ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x11\x11");
}

// A reader of runs (PeekBytes, then TakeBytes for what it used) gets every byte of a burst
// larger than the ring, in order, across the ring's end, whatever it leaves for the next look;
// the remote is throttled and let go as FetchByte would.
TEST_F(DriverTest, RunsArePeekedAcrossTheRingsEndAndTakenAsFetchesWould) {
  for (std::size_t look : {std::size_t{1}, std::size_t{700}, std::size_t{4095}}) {
    SCOPED_TRACE(look);
    TestMachine machine;
    Program& q = machine.program();
    machine.com1().SetReadUnderCredit(false);
    CommSettings(q, '0');
    machine.com1().TakeSent();
    std::string burst;
    for (int i = 0; i < 10'000; ++i)
      burst += static_cast<char>('a' + i % 26);
    machine.com1().Queue(burst);
    std::string got;
    std::vector<std::uint8_t> run(look);
    for (int guard = 0; guard < 100'000 && got.size() < burst.size(); ++guard) {
      const std::size_t n = PeekBytes(q, run);
      if (n == 0) {
        machine.machine().ServiceIo();
        continue;
      }
      const std::size_t used = n > 1 ? n - n / 3 : n;  // the rest is seen again next time
      got.append(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(used));
      TakeBytes(q, used);
    }
    machine.machine().ServiceIo();
    EXPECT_TRUE(got == burst) << got.size() << " bytes came of " << burst.size();
    EXPECT_EQ(q.serial.OverflowFlag, 0);
    const std::string sent = machine.com1().TakeSent();
    EXPECT_GE(Count(sent, '\x13'), 1) << "XOFF as the burst filled the ring";
    EXPECT_GE(Count(sent, '\x11'), 2) << "XON as it emptied";
    EXPECT_EQ(sent.back(), '\x11');
  }
}

TEST_F(DriverTest, TakingARunSendsTheXonOnceMoreThan800AreFree) {
  ThrottleThenDrainTo800Free();
  std::vector<std::uint8_t> run(1);
  ASSERT_EQ(PeekBytes(p, run), 1u);  // finds 800 free
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "");
  TakeBytes(p, 1);  // leaves 801
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\x11\x11");
}

TEST_F(DriverTest, IndexWrapsFrom4094To0) {
  p.serial.RingHead = 4094;
  p.serial.RingTail = 4094;
  t.com1().Queue("12");
  t.machine().ServiceIo();
  EXPECT_EQ(p.serial.ReceiveRing[4094], '1');
  EXPECT_EQ(p.serial.ReceiveRing[0], '2');
  EXPECT_EQ(p.serial.RingHead, 1);
  std::uint8_t ch;
  ASSERT_TRUE(Fetch(ch));
  EXPECT_EQ(ch, '1');
  ASSERT_TRUE(Fetch(ch));
  EXPECT_EQ(ch, '2');
  EXPECT_EQ(p.serial.RingTail, 1);
}

TEST_F(DriverTest, EveryReceiveInterruptReassertsDtrAndRts) {
  SetDtr(p, false);
  t.machine().ServiceIo();
  EXPECT_FALSE(t.com1().Dtr());
  Arrive(1);
  EXPECT_TRUE(t.com1().Dtr());
}

TEST(SerialDriverCredit, AFastVirtualLinkNeverOverflowsNorThrottles) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  std::string burst;
  for (int i = 0; i < 20000; ++i)
    burst += static_cast<char>(i * 7);
  t.com1().Queue(burst);
  std::string got;
  std::uint8_t ch;
  std::uint16_t fetched;
  while (got.size() < burst.size()) {
    t.machine().ServiceIo();
    for (int i = 0; i < 1000; ++i) {
      FetchByte(p, ch, fetched);
      if (fetched) got += static_cast<char>(ch);
    }
  }
  EXPECT_EQ(got, burst);
  EXPECT_EQ(p.serial.OverflowFlag, 0);
  EXPECT_EQ(t.com1().Sent().find('\x13'), std::string::npos) << "no XOFF";
}

TEST(SerialDriverPort, InstallTakesTheVectorMaskAndLinesAndReleaseGivesThemBack) {
  struct Case {
    std::uint8_t port;
    std::uint8_t vector;
    std::uint8_t maskBit;
    std::uint16_t base;
  };
  for (Case c : {Case{0, 0x0C, 0x10, 0x3F8}, Case{1, 0x0B, 0x08, 0x2F8}}) {
    SCOPED_TRACE(c.port);
    TestMachine t;
    Program& p = t.program();
    p.serial.PortIndex = c.port;
    SetPortAddresses(p);
    pc::Machine& m = t.machine();
    const pc::FarPointer original = m.ReadVector(c.vector);
    const std::uint8_t maskBefore = m.In(0x21);
    ASSERT_TRUE(maskBefore & c.maskBit);

    InstallPort(p);
    EXPECT_EQ(m.ReadVector(c.vector), p.serial.ReceiveInterruptAddress);
    EXPECT_EQ(m.In(0x21), maskBefore & ~c.maskBit);
    EXPECT_EQ(m.UartOf(c.port).ModemControlRegister(), 0x0B);
    EXPECT_EQ(m.In(static_cast<std::uint16_t>(c.base + 1)), 0x01);

    InstallPort(p);  // a second install keeps the handler found before the first
    EXPECT_EQ(p.serial.SavedVector, original);

    ReleasePort(p);
    EXPECT_EQ(m.ReadVector(c.vector), original);
    EXPECT_EQ(m.In(0x21), maskBefore);
    m.ServiceIo();
    EXPECT_TRUE(m.UartOf(c.port).ModemControlRegister() & pc::uart::mcr::kDtr)
        << "DTR stays on after a release";
    link::ScriptedLink& line = c.port == 0 ? t.com1() : t.com2();
    EXPECT_TRUE(line.Dtr());
  }
}

TEST(SerialDriverPort, ReleaseWithoutInstallDoesNothing) {
  TestMachine t;
  pc::Machine& m = t.machine();
  const pc::FarPointer original = m.ReadVector(0x0C);
  const std::uint8_t mask = m.In(0x21);
  ReleasePort(t.program());
  EXPECT_EQ(m.ReadVector(0x0C), original);
  EXPECT_EQ(m.In(0x21), mask);
}

TEST(SerialDriverLine, ParameterBytesBecomeLineSettings) {
  struct Case {
    char choice;
    pc::LineSettings settings;
  };
  for (Case c : {Case{'0', {1200, 7, 'O', 2}}, Case{'1', {300, 7, 'E', 2}},
                 Case{'2', {1200, 8, 'N', 1}}, Case{'4', {2400, 8, 'N', 1}}}) {
    SCOPED_TRACE(c.choice);
    TestMachine t;
    CommSettings(t.program(), c.choice);
    t.machine().ServiceIo();
    EXPECT_EQ(t.com1().Settings(), c.settings);
    EXPECT_EQ(t.program().serial.WordSizeCode, c.choice == '0' ? 0 : c.choice == '1' ? 2 : 3);
  }
}

TEST(SerialDriverSend, TextPacingAndLineEnds) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  t.com1().TakeSent();

  SendText(p, false, "");
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "");
  SendText(p, true, "");
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "\r\n");

  p.serial.SendPace = 100;
  auto before = t.clock().SteadyMs();
  SendText(p, true, "abc");
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "abc\r\n");
  EXPECT_EQ(t.clock().SteadyMs() - before, 300u) << "no pause before CR LF";
}

TEST(SerialDriverSend, TextIsShownOnlyWithViewFlagAndDisplay) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  t.pc().crt.ClrScr();
  SendText(p, false, "hidden");
  EXPECT_EQ(t.Row(1).substr(0, 6), "      ");
  p.flags.ViewFlag = true;
  SendText(p, true, "shown");
  EXPECT_EQ(t.Row(1).substr(0, 5), "shown");
  EXPECT_EQ(t.pc().crt.WhereY(), 2);
}

TEST(SerialDriverSend, BreakHoldsTheLineFor600Milliseconds) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  auto before = t.clock().SteadyMs();
  SendBreak(p);  // the inline machine serves the link while the driver waits
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().BreakCount(), 1) << "the link saw the break come on";
  EXPECT_FALSE(t.com1().BreakOn());
  EXPECT_EQ(t.clock().SteadyMs() - before, 600u);
  EXPECT_EQ(t.machine().UartOf(0).LineControlRegister() & 0x40, 0);
}

TEST(SerialDriverSend, DtrChangesOnlyItsOwnBit) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  SetDtr(p, false);
  EXPECT_EQ(t.machine().UartOf(0).ModemControlRegister(), 0x0A);
  SetDtr(p, true);
  EXPECT_EQ(t.machine().UartOf(0).ModemControlRegister(), 0x0B);
}

}  // namespace
}  // namespace quorvel
