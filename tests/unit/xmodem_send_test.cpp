/*
 * Checks the two block check functions against known values, then runs XmodemSend against a
 * scripted receiver on a simulated machine. XmodemSend opens the file by name, so a test writes it
 * first, attaches the peer, sets TransferType and calls the send, which returns when the transfer
 * has ended. The peer's answer hook gets each packet with a count from 1 and returns the reply: an
 * empty string is silence, and Judge gives the normal verdict. Results are read from the packets
 * the peer collected, the raw bytes sent, the screen and TimeoutFlag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/crc.h"
#include "transfer/xmodem.h"

namespace quorvel {
namespace {

using testing::BinaryData;
using testing::InTempDir;
using testing::Packet;
using testing::Padded;
using testing::RandomBytes;
using testing::ReceiverPeer;
using testing::XmodemMachine;

using namespace testing::control;

TEST(BlockChecks, KnownValues) {
  const std::string check = "123456789";
  std::vector<std::uint8_t> bytes(check.begin(), check.end());
  // The character codes 49 to 57 add up to 477, or 0x1DD, and only the low byte is kept.
  EXPECT_EQ(BlockChecksum(bytes), 0xDD);
  // BlockCrc expects two bytes of room behind the data. Zeros there push the last data bits
  // through the register, and the result is the CRC to send.
  bytes.push_back(0);
  bytes.push_back(0);
  EXPECT_EQ(BlockCrc(bytes), 0x31C3) << "CRC-16/XMODEM of the check string";
  // The CRC takes the place of the two zeros, high byte first. In the other order the remainder
  // would not be zero.
  bytes[9] = 0x31;
  bytes[10] = 0xC3;
  EXPECT_EQ(BlockCrc(bytes), 0) << "data followed by its CRC leaves no remainder";
  std::vector<std::uint8_t> zeros(130, 0);
  EXPECT_EQ(BlockCrc(zeros), 0);
  std::vector<std::uint8_t> ones(128, 0xFF);
  // 128 * 255 = 32640, or 0x7F80, so the low byte is 0x80.
  EXPECT_EQ(BlockChecksum(ones), 0x80);
}

// The augmented CRC as a shift register, one bit at a time: the definition the table-driven
// BlockCrc must agree with for every input, not only for blocks whose CRC checks.
std::uint16_t BitByBitCrc(const std::vector<std::uint8_t>& bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      // The top bit must be saved before the shift, which drops it.
      const bool carry = crc & 0x8000;
      crc = static_cast<std::uint16_t>((crc << 1) | ((byte >> bit) & 1));
      // Subtracts the polynomial when a bit has left the top. For the bytes 1, 0, 0 the register
      // is 1 after the first byte and 0x8000 after 15 more bits; the sixteenth shifts that bit out
      // and leaves 0x1021.
      if (carry) crc ^= 0x1021;
    }
  return crc;
}

TEST(BlockChecks, CrcAgreesWithTheShiftRegisterOnAnyInput) {
  std::uint32_t seed = 7;
  // Lengths 0 to 2 don't fill the 16-bit register beyond its width, so their bytes come back
  // unchanged; 130 is a block with its CRC. The running seed gives each sample its own bytes, the
  // same ones in every run.
  for (std::size_t length : {0, 1, 2, 3, 130, 131}) {
    for (int sample = 0; sample < 50; ++sample) {
      const std::string random = RandomBytes(length, seed++);
      const std::vector<std::uint8_t> bytes(random.begin(), random.end());
      ASSERT_EQ(BlockCrc(bytes), BitByBitCrc(bytes)) << "length " << length;
    }
  }
}

// A case of a table sent on a machine of its own, from a folder of its own that holds out.bin.
struct OwnRun {
  // The members are constructed before this body runs, so the folder is there when the file is
  // written.
  explicit OwnRun(const std::string& file) { here.Write("out.bin", file); }
  InTempDir here;
  XmodemMachine machine;
  // Taken from machine, so it has to be declared after it.
  Program& program = machine.program();
};

class XmodemSendTest : public ::testing::Test {
 protected:
  void Send(const std::string& name = "out.bin") { XmodemSend(p, name); }
  // The packets the program sent, cut at SOH boundaries by the known length.
  std::vector<std::string> PacketsOf(const std::string& sent, std::size_t length) {
    std::vector<std::string> packets;
    for (std::size_t i = 0; i + length <= sent.size() && sent[i] == 0x01; i += length)
      packets.push_back(sent.substr(i, length));
    return packets;
  }

  InTempDir dir;
  XmodemMachine m;
  Program& p = m.program();
};

TEST_F(XmodemSendTest, FileSizesInBothBlockChecks) {
  struct Case {
    std::size_t size;
    char type;
    char start;
    bool crc;
  };
  // In the case of 200 bytes with type C and a NAK start, a CRC send falls back to checksums for a
  // receiver that asks for them. The reverse is refused, see ChecksumTypeNeverTakesC.
  const Case cases[] = {
      {0, 'C', 'C', true},     {1, 'C', 'C', true},     {127, 'C', 'C', true},
      {128, 'C', 'C', true},   {129, 'C', 'C', true},   {200, 'C', 'C', true},
      {256, 'C', 'C', true},   {0, 'X', kNak, false},   {1, 'X', kNak, false},
      {127, 'X', kNak, false}, {128, 'X', kNak, false}, {129, 'X', kNak, false},
      {200, 'X', kNak, false}, {256, 'X', kNak, false}, {200, 'C', kNak, false},
      {40000, 'C', 'C', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, type " + c.type + ", start " +
                 (c.start == 'C' ? "C" : "NAK"));
    const std::string data = BinaryData(c.size);
    OwnRun run(data);
    XmodemMachine& mm = run.machine;
    ReceiverPeer peer(mm.peer(), c.start);
    run.program.shared.TransferType = c.type;
    XmodemSend(run.program, "out.bin");
    EXPECT_TRUE(peer.Finished());
    EXPECT_FALSE(run.program.flags.TimeoutFlag);
    // The mode follows the start character that came in, not TransferType alone.
    EXPECT_EQ(run.program.transfer.CrcMode, c.crc);
    // Zeros pad the last block; a length that is a multiple of 128 gets one block of zeros.
    std::string expected = Padded(data, '\0');
    // So 127 bytes go out as one block, 128 bytes as two, and an empty file as a single block of
    // zeros.
    if (c.size % 128 == 0) expected += std::string(128, '\0');
    EXPECT_EQ(peer.Data(), expected);
    EXPECT_EQ(peer.Packets().size(), expected.size() / 128);
    // Three header bytes and 128 data bytes, then two bytes of CRC or one of checksum.
    for (const std::string& packet : peer.Packets())
      EXPECT_EQ(packet.size(), c.crc ? 133u : 132u);
    EXPECT_EQ(peer.Eots(), 1);
    EXPECT_TRUE(mm.ScreenHas("File sent OK"));
  }
}

TEST_F(XmodemSendTest, TwoHundredBytesAreTwoBlocksThenEot) {
  const std::string data = BinaryData(200);
  dir.Write("out.bin", data);
  ReceiverPeer peer(m.peer(), 'C');
  p.shared.TransferType = 'C';
  Send();
  // The second block holds the remaining 72 bytes and 56 zeros.
  std::string second = data.substr(128) + std::string(56, '\0');
  EXPECT_EQ(m.peer().SentBytes(),
            Packet(1, data.substr(0, 128), true) + Packet(2, second, true) + kEot);
}

TEST_F(XmodemSendTest, Block256GoesOutAsNumberZero) {
  // One byte short of 256 full blocks, so the last block is padded by one zero. A full 32768 bytes
  // would add a block 257.
  dir.Write("out.bin", BinaryData(256 * 128 - 1));
  ReceiverPeer peer(m.peer(), 'C');
  int shown256 = 0;
  peer.answer = [&](int index, const std::string& packet) {
    // No packet is repeated in this run, so the packet count equals the block number. 256 is cut
    // to 0 in the header, and the complement of 0 is 0xFF.
    if (index == 256) {
      EXPECT_EQ(static_cast<std::uint8_t>(packet[1]), 0);
      EXPECT_EQ(static_cast<std::uint8_t>(packet[2]), 0xFF);
      if (m.ScreenHas("Sending block # 256")) ++shown256;
    }
    return peer.Judge(packet);
  };
  p.shared.TransferType = 'C';
  Send();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(shown256, 1);
}

TEST_F(XmodemSendTest, ChecksumTypeNeverTakesC) {
  dir.Write("out.bin", "abc");
  ReceiverPeer peer(m.peer(), 'C');
  p.shared.TransferType = 'X';
  const std::uint64_t start = m.Now();
  Send();
  const std::uint64_t took = m.Now() - start;
  EXPECT_GE(took, 90'000u);
  EXPECT_LE(took, 100'000u) << "ten periods of whole seconds, each 9 to 10 seconds";
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("Timeout"));
  EXPECT_EQ(m.peer().SentBytes(), "") << "nothing but protocol bytes, and none of those";
}

TEST_F(XmodemSendTest, AStartInTheTenthPeriodIsTaken) {
  dir.Write("out.bin", "abc");
  ReceiverPeer peer(m.peer(), kNak);
  peer.startLimit = 0;  // the test sends the one start itself
  // Nine periods of at most 10 seconds are over by 90 seconds, so a NAK at 95 seconds can only be
  // caught by the tenth.
  m.peer().SendAt(m.Now() + 95'000, std::string(1, kNak));
  p.shared.TransferType = 'X';
  Send();
  EXPECT_FALSE(p.flags.TimeoutFlag);
  EXPECT_EQ(peer.Data(), Padded("abc", '\0'));
}

TEST_F(XmodemSendTest, TheStartWaitIgnoresOtherBytes) {
  dir.Write("out.bin", "abc");
  ReceiverPeer peer(m.peer(), 'C');
  peer.startLimit = 0;
  // These include an ACK and a CAN: neither starts the send, and the CAN does not cancel it at
  // this stage.
  m.peer().Send("hello\x06\x18");
  m.peer().SendAt(m.Now() + 30'000, "C");
  p.shared.TransferType = 'C';
  Send();
  EXPECT_TRUE(peer.Finished());
  // The first byte goes out only after the C at 30 seconds, so none of the early bytes was taken
  // as a start.
  EXPECT_GE(m.peer().sent.front().ms, 29'000u);
}

TEST_F(XmodemSendTest, RepliesAndRetries) {
  struct Case {
    const char* name;
    std::function<std::string(int)> answerBlock;  // by packet index
    std::function<std::string(int)> answerEot;
    int packets;
    int eots;
    const char* message;
    bool timeoutFlag;
  };
  const std::string ack(1, kAck), nak(1, kNak), can(1, kCan);
  // The file is a single block, so the packet count is the number of tries. Twelve is the limit
  // for a block and for the EOT alike: a twelfth try that is acknowledged still succeeds, while a
  // CAN ends the send without another try.
  const Case cases[] = {
      {"a NAK-only receiver gets 12 tries of block 1", [&](int) { return nak; }, nullptr, 12, 0,
       "File transfer canceled by sender", true},
      {"a silent receiver gets 12 tries too", [&](int) { return std::string(); }, nullptr, 12, 0,
       "Error count exceeded", true},
      {"eleven NAKs and then an ACK are a success", [&](int i) { return i <= 11 ? nak : ack; },
       nullptr, 12, 1, "File sent OK", false},
      {"CAN after a data block ends the send", [&](int) { return can; }, nullptr, 1, 0,
       "File transfer canceled by receiver", true},
      {"CAN in answer to EOT", nullptr, [&](int) { return can; }, 1, 1,
       "File transfer canceled by receiver", true},
      {"EOT NAKed twelve times", nullptr, [&](int) { return nak; }, 1, 12,
       "End Of File marker not acknowledged", true},
      {"EOT NAKed once and then ACKed", nullptr, [&](int i) { return i == 1 ? nak : ack; }, 1, 2,
       "File sent OK", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnRun run("short");
    XmodemMachine& mm = run.machine;
    ReceiverPeer peer(mm.peer(), 'C');
    // A case without a function of its own leaves the peer's normal answers in place.
    if (c.answerBlock) peer.answer = [&](int i, const std::string&) { return c.answerBlock(i); };
    if (c.answerEot) peer.eotAnswer = c.answerEot;
    run.program.shared.TransferType = 'C';
    XmodemSend(run.program, "out.bin");
    EXPECT_EQ(static_cast<int>(peer.Packets().size()), c.packets);
    EXPECT_EQ(peer.Eots(), c.eots);
    EXPECT_TRUE(mm.ScreenHas(c.message)) << mm.Screen();
    EXPECT_EQ(run.program.flags.TimeoutFlag, c.timeoutFlag);
    // Each packet is 133 bytes in CRC mode and each EOT one byte: twelve EOTs after one block make
    // 133 + 12 = 145.
    EXPECT_EQ(mm.peer().SentBytes().size(), peer.Packets().size() * 133 + peer.Eots())
        << "nothing but the packets and EOTs: no CAN";
  }
}

TEST_F(XmodemSendTest, UnansweredBlocksAreResentTenSecondsApartWhateverElseComes) {
  dir.Write("out.bin", "x");
  ReceiverPeer peer(m.peer(), 'C');
  // Noise in every reply wait does not extend it.
  std::vector<std::uint64_t> times;
  peer.answer = [&](int, const std::string&) {
    times.push_back(m.Now());
    // Arrives in the middle of the reply wait. If it restarted the wait, the gaps below would be
    // about 15 seconds.
    m.peer().SendAt(m.Now() + 5'000, "zz\x01");
    return std::string();
  };
  p.shared.TransferType = 'C';
  Send();
  ASSERT_EQ(times.size(), 12u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::uint64_t gap = times[i] - times[i - 1];
    EXPECT_GE(gap, 9'000u) << i;
    EXPECT_LE(gap, 10'000u) << i;
  }
}

// A doubled ACK must not answer the next block: what waits in the ring before a block goes
// out is thrown away.
TEST_F(XmodemSendTest, AStaleReplyDoesNotAnswerTheNextBlock) {
  const std::string data = BinaryData(300);
  dir.Write("out.bin", data);
  ReceiverPeer peer(m.peer(), 'C');
  peer.answer = [&](int index, const std::string& packet) {
    const std::string judged = peer.Judge(packet);
    if (index == 1) return judged + judged;       // ACK ACK
    if (index == 2) return std::string(1, kNak);  // block 2 is rejected
    return judged;
  };
  p.shared.TransferType = 'C';
  Send();
  ASSERT_GE(peer.Packets().size(), 3u);
  EXPECT_EQ(peer.Packets()[1][1], 2);
  // Had the spare ACK been taken for the answer to block 2, the third packet would be block 3 and
  // the NAK would have hit the wrong block.
  EXPECT_EQ(peer.Packets()[2][1], 2) << "block 2 is sent again after its NAK";
  EXPECT_EQ(peer.Data(), Padded(data, '\0'));
  EXPECT_TRUE(m.ScreenHas("File sent OK"));
}

TEST_F(XmodemSendTest, OperatorAbortEndsAtOnceAndChangesNothing) {
  struct Case {
    const char* name;
    int abortAtPacket;  // 0: during the start wait
  };
  const Case cases[] = {{"during the start wait", 0}, {"in a reply wait", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnRun run(BinaryData(1000));
    XmodemMachine& mm = run.machine;
    ReceiverPeer peer(mm.peer(), 'C');
    if (c.abortAtPacket == 0) {
      // The peer sends no start, so the send is still waiting when it finds the key.
      peer.startLimit = 0;
      mm.machine().keyboard.PushText("\x01");
    }
    peer.answer = [&](int index, const std::string& packet) {
      if (index == c.abortAtPacket) {
        mm.machine().keyboard.PushText("\x01");
        return std::string();
      }
      return peer.Judge(packet);
    };
    run.program.shared.TransferType = 'C';
    XmodemSend(run.program, "out.bin");
    EXPECT_FALSE(run.program.flags.TimeoutFlag);
    // Packets are counted from 1, so the packet during which the key was pressed is also the last
    // one sent: 0 or 2.
    EXPECT_EQ(static_cast<int>(peer.Packets().size()), c.abortAtPacket);
    EXPECT_EQ(mm.peer().SentBytes().size(), peer.Packets().size() * 133) << "no CAN";
    EXPECT_FALSE(mm.ScreenHas("File sent OK"));
  }
}

// A receiver whose carrier goes off is given up within a second, at the start wait or at a
// reply wait, instead of after the time-outs.
TEST_F(XmodemSendTest, CarrierLoss) {
  struct Case {
    const char* name;
    int hangUpAtPacket;  // 0: before the start, three seconds in
  };
  const Case cases[] = {
      {"the receiver hangs up after two blocks", 3},
      {"the receiver hangs up before it starts", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnRun run(BinaryData(1000));
    XmodemMachine& mm = run.machine;
    ReceiverPeer peer(mm.peer(), 'C');
    std::optional<std::uint64_t> hungUpAt;  // virtual time starts at 0
    auto hangUp = [&] {
      // The tick handler below calls this again on every tick after the third second, so only the
      // first call may set the time.
      if (!hungUpAt) hungUpAt = mm.Now();
      mm.peer().dcd = false;
    };
    if (c.hangUpAtPacket == 0) {
      peer.startLimit = 0;
      // The new handler replaces this one, so it has to call the old one itself to keep the peer's
      // own work going.
      auto tick = mm.peer().onTick;
      const std::uint64_t start = mm.Now();
      // tick and start are captured as copies because they go out of scope before XmodemSend runs
      // the handler.
      mm.peer().onTick = [&, tick, start] {
        tick();
        if (mm.Now() - start >= 3'000) hangUp();
      };
    }
    peer.answer = [&](int index, const std::string& packet) {
      if (c.hangUpAtPacket == 0 || index < c.hangUpAtPacket) return peer.Judge(packet);
      hangUp();
      return std::string();
    };
    run.program.shared.TransferType = 'C';
    XmodemSend(run.program, "out.bin");
    ASSERT_TRUE(hungUpAt) << mm.Screen();
    EXPECT_LE(mm.Now() - *hungUpAt, 1000u);
    EXPECT_TRUE(mm.ScreenHas("Carrier lost. Aborting")) << mm.Screen();
    EXPECT_TRUE(run.program.flags.TimeoutFlag);
  }
}

TEST_F(XmodemSendTest, AFileThatCannotBeOpenedIsSaidSo) {
  // A directory exists under that name but can't be read as a file. The failure must show before
  // the start wait, with nothing sent.
  std::filesystem::create_directory(dir.Path() / "adir");
  p.shared.TransferType = 'C';
  Send("adir");
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("Cannot open adir"));
  EXPECT_EQ(m.peer().SentBytes(), "");
}

}  // namespace
}  // namespace quorvel
