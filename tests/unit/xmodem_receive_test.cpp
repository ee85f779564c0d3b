/*
 * Runs the XMODEM receive against a scripted sender on an emulated machine and checks what went
 * out on the line, what reached the file, what the screen said and whether TimeoutFlag was set. A
 * typical test attaches a SenderPeer, bends its behaviour through hooks such as transform and
 * loseReply, opens SaveFile, sets TransferType and calls XmodemReceive, which returns before the
 * checks start. ServiceIo has to follow that call, or the last answer is missing from SentBytes.
 * Time limits are in milliseconds of the machine's own clock. Tests with a case table build a
 * fresh machine per case, so no flag or screen text carries over.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <set>

#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/xmodem.h"

namespace quorvel {
namespace {

using testing::BinaryData;
using testing::InTempDir;
using testing::Packet;
using testing::Padded;
using testing::SenderPeer;
using testing::XmodemMachine;

using namespace testing::control;

// The fixture's machine serves the tests with a single scenario; those with a case table leave it
// idle and make their own. A SenderPeer belongs in the test body ahead of Receive: it must be
// attached before the first start character goes out, and as a local it is gone before m, whose
// peer it was given.
class XmodemReceiveTest : public ::testing::Test {
 protected:
  // Creates the receive file as the receive menu does and runs the receive.
  void Receive(char type = 'C', const std::string& name = "in.bin") {
    // A failed ASSERT here leaves just this helper, not the calling test, which then goes on to
    // its own checks.
    ASSERT_EQ(p.pc.dos.Create(name, p.files.SaveFile), 0);
    p.shared.TransferType = type;
    XmodemReceive(p);
    m.machine().ServiceIo();  // the last answer goes out
  }
  std::string Sent() { return m.peer().SentBytes(); }
  int Count(char byte) {
    // Sent() returns a new string at each call, so one copy is held; begin and end taken from two
    // calls would belong to different strings.
    const std::string s = Sent();
    return static_cast<int>(std::count(s.begin(), s.end(), byte));
  }

  InTempDir dir;
  XmodemMachine m;
  // Refers into m, so it has to stay declared after it.
  Program& p = m.program();
};

TEST_F(XmodemReceiveTest, FileSizesInBothBlockChecks) {
  struct Case {
    std::size_t size;
    char type;
  };
  // An empty file is no case here: a sender with no block to send answers the start with
  // EOT, which the start wait discards (see NineStartCharactersTenSecondsApartThenTimeout).
  const Case cases[] = {{1, 'C'},   {127, 'C'}, {128, 'C'},  {129, 'C'}, {200, 'C'},
                        {256, 'C'}, {1, 'X'},   {127, 'X'},  {128, 'X'}, {129, 'X'},
                        {200, 'X'}, {256, 'X'}, {40000, 'X'}};
  // The small sizes sit on both sides of the 128-byte block and of two blocks. 40000 bytes take
  // 313 blocks, so in that case the one-byte block number also wraps.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, type " + c.type);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    const std::string data = BinaryData(c.size);
    SenderPeer peer(mm.peer(), data);
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = c.type;
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(peer.crc, c.type == 'C');
    EXPECT_FALSE(pp.flags.TimeoutFlag);
    EXPECT_FALSE(pp.files.SaveFile.IsOpen());
    // XMODEM carries no file length, so the receiver cannot tell padding from data: 200 bytes sent
    // arrive as 256, the last 56 of them 0x1A.
    EXPECT_EQ(here.Read("in.bin"), Padded(data, 0x1A)) << "the sender's padding is kept";
    EXPECT_TRUE(mm.ScreenHas("End of file marker received."));
    const std::string sent = mm.peer().SentBytes();
    // The first byte out tells the sender which block check is wanted: 'C' for the CRC, NAK for
    // the checksum.
    EXPECT_EQ(sent.front(), c.type == 'C' ? 'C' : kNak);
    // One ACK per block and one for the EOT. For 129 bytes that is (129 + 127) / 128 = 2 blocks,
    // so 3 ACKs; a block acknowledged twice or an unanswered EOT breaks the count.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kAck),
              static_cast<long>((c.size + 127) / 128 + 1));
  }
}

TEST_F(XmodemReceiveTest, AnEagerSenderGoesStraightToBlockOne) {
  SenderPeer peer(m.peer(), "hello");
  Receive();
  const std::string screen = m.Screen();
  // The two lines are matched as one string, so a second start message or an error between them
  // would fail the test even if the file arrived whole.
  EXPECT_NE(screen.find("*** Holding for start ***\nReceived and verified block 1\n"),
            std::string::npos)
      << screen;
}

TEST_F(XmodemReceiveTest, NineStartCharactersTenSecondsApartThenTimeout) {
  struct Case {
    const char* name;
    char type;
    // Gets the holder by reference so that a case may fill it with a SenderPeer, or leave it empty
    // and script the raw peer or nothing at all.
    std::function<void(XmodemMachine&, std::unique_ptr<SenderPeer>&)> peer;
  };
  const Case cases[] = {
      {"a checksum sender ignores C", 'C',
       [](XmodemMachine& mm, std::unique_ptr<SenderPeer>& sender) {
         sender = std::make_unique<SenderPeer>(mm.peer(), "data");
         sender->answersCrc = false;
       }},
      {"a sender that answers with EOT", 'X',
       [](XmodemMachine& mm, std::unique_ptr<SenderPeer>&) {
         // Each batch of bytes from the receiver is answered by a lone EOT, which must neither end
         // the wait nor shorten the time to the next start character.
         mm.peer().onBytes = [&mm](std::string_view) { mm.peer().Send(std::string(1, kEot)); };
       }},
      // What sx does with an empty file (the slow peer test runs it for real).
      {"a CRC start answered with EOT", 'C',
       [](XmodemMachine& mm, std::unique_ptr<SenderPeer>&) {
         mm.peer().onBytes = [&mm](std::string_view) { mm.peer().Send(std::string(1, kEot)); };
       }},
      {"nobody there", 'X', [](XmodemMachine&, std::unique_ptr<SenderPeer>&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    // Held outside the case's function, because the peer has to outlive that call and be there
    // during the receive.
    std::unique_ptr<SenderPeer> sender;
    c.peer(mm, sender);
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = c.type;
    const std::uint64_t start = mm.Now();
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    const auto starts = mm.peer().TimesOf(c.type == 'C' ? 'C' : kNak);
    // An ASSERT, since the spacing and the total below make sense just for nine starts.
    ASSERT_EQ(starts.size(), 9u) << "a CRC receive never falls back to NAK";
    // Nine starts have eight gaps between them. A wait may come out up to a second short of ten,
    // hence the range instead of an exact value.
    for (std::size_t i = 1; i < starts.size(); ++i) {
      EXPECT_GE(starts[i] - starts[i - 1], 9'000u);
      EXPECT_LE(starts[i] - starts[i - 1], 10'000u);
    }
    // The ninth start is waited for as well, so nine waits count: 9 x 9 s = 81 s at least, 9 x 10
    // s = 90 s at most, with one second to spare.
    EXPECT_GE(mm.Now() - start, 81'000u);
    EXPECT_LE(mm.Now() - start, 91'000u);
    EXPECT_TRUE(mm.ScreenHas("Timeout"));
    EXPECT_TRUE(pp.flags.TimeoutFlag);
    // The file was created before the start and stays behind empty; no stray EOT got into it.
    EXPECT_EQ(here.Read("in.bin"), "");
  }
}

TEST_F(XmodemReceiveTest, BadBlocksAreReportedNakedAndSentAgain) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"complement wrong, number right",
       [](std::string pk) {
         // The right complement of 1 is 0xFE. With 0x20 the AND of number and complement, 1 &
         // 0x20, is 0, which gets past the header test and leads to the complement message; 32 in
         // that message is 0x20.
         pk[2] = 0x20;
         return pk;
       },
       " Error in block # compliment. 1 32In block 1"},
      {"complement wrong and the header AND not zero",
       [](std::string pk) {
         // Here 1 & 0x21 is 1, not 0, so the same kind of damage is reported as a header error
         // instead. The pair of cases pins down which test comes first.
         pk[2] = 0x21;
         return pk;
       },
       " Error in header. "},
      {"block number wrong",
       [](std::string pk) {
         // 7 and 0xF8 are a matching pair, so number and complement agree and the block fails on
         // its number alone. The message gives the expected number, then the one received.
         pk[1] = 7;
         pk[2] = static_cast<char>(7 ^ 0xFF);
         return pk;
       },
       " Error in block number. 1 7In block 1"},
      {"data changed",
       [](std::string pk) {
         // A CRC packet has 3 header bytes, 128 data bytes at 3 to 130 and the CRC at 131 and 132.
         // Index 50 is therefore data, and index 132 in the next case is the last CRC byte.
         pk.replace(50, 1, 1, static_cast<char>(pk.at(50) ^ 0x10));
         return pk;
       },
       " Checksum (CRC) error . In block 1"},
      {"CRC byte changed",
       [](std::string pk) {
         pk.replace(132, 1, 1, static_cast<char>(pk.at(132) ^ 0x01));
         return pk;
       },
       " Checksum (CRC) error . In block 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    const std::string data = BinaryData(300);
    SenderPeer peer(mm.peer(), data);
    // Spoils just the first try of block 1. The NAK brings a good second try, after which the
    // transfer must run as if nothing had happened.
    peer.transform = [&](int block, int attempt, std::string pk) {
      return block == 1 && attempt == 1 ? c.spoil(pk) : pk;
    };
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_TRUE(mm.ScreenHas(c.message)) << mm.Screen();
    EXPECT_TRUE(peer.Finished());
    EXPECT_FALSE(pp.flags.TimeoutFlag);
    EXPECT_EQ(here.Read("in.bin"), Padded(data, 0x1A));
    const std::string sent = mm.peer().SentBytes();
    // A CRC receive starts with 'C', so NAKs in the output can come from bad blocks alone, and one
    // bad block must cause one.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kNak), 1);
  }
}

TEST_F(XmodemReceiveTest, TheThirteenthBadBlockInARowEndsTheReceive) {
  SenderPeer peer(m.peer(), BinaryData(500));
  // Set far above 13, so that the receiver is the side that gives up; a sender that stopped
  // earlier would end the test for another reason.
  peer.attemptLimit = 100;
  peer.transform = [](int block, int, std::string pk) {
    // Spoils block 2 on all its tries, so the errors stand in a row with no good block between
    // them.
    if (block == 2) pk[10] ^= 1;
    return pk;
  };
  Receive();
  EXPECT_TRUE(m.ScreenHas("Error count exceeded. Aborting"));
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_EQ(Count(kNak), 13);
  EXPECT_EQ(Count(kCan), 0) << "the sender is not told";
  // Block 1 was verified and written before the errors began. The 128 bytes lie inside the 500 of
  // data, so no padding is involved.
  EXPECT_EQ(dir.Read("in.bin"), Padded(BinaryData(500), 0x1A).substr(0, 128))
      << "the good block stays";
  EXPECT_FALSE(p.files.SaveFile.IsOpen());
}

TEST_F(XmodemReceiveTest, BytesBeforeTheNextSohAreDiscardedEvenAnEot) {
  const std::string data = BinaryData(200);
  SenderPeer peer(m.peer(), data);
  peer.transform = [](int block, int attempt, std::string pk) {
    if (block == 1 && attempt == 1) {
      // The first try is damaged so that the receiver has sent a NAK and is waiting for the block
      // again when the junk arrives.
      pk[60] ^= 1;
      return pk;
    }
    // \x04 is EOT. Were it believed here, the receive would end with no block in the file; instead
    // the five extra bytes have to be dropped up to the SOH that opens the packet.
    if (block == 1 && attempt == 2) return std::string("\x04junk") + pk;
    return pk;
  };
  Receive();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(dir.Read("in.bin"), Padded(data, 0x1A));
}

TEST_F(XmodemReceiveTest, Block256IsExpectedAsNumberZero) {
  // Block numbers are one byte, so block 256 travels as 0 and block 257 as 1. The extra block
  // shows that counting goes on past the zero, and the whole multiple of 128 leaves no padding to
  // compare.
  const std::string data = BinaryData(257 * 128);
  SenderPeer peer(m.peer(), data);
  Receive('X');
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(dir.Read("in.bin"), data);
  EXPECT_TRUE(m.ScreenHas("Received and verified block 256\n"));
  EXPECT_TRUE(m.ScreenHas("Received and verified block 257\n"));
}

// One lost ACK made the sender repeat a block: it is acknowledged again and written once.
TEST_F(XmodemReceiveTest, ARepeatedBlockAfterALostAckIsAcknowledgedAndNotWrittenTwice) {
  const std::string data = BinaryData(128 * 5);
  SenderPeer peer(m.peer(), data);
  std::set<int> lost;
  peer.loseReply = [&](int block, std::uint8_t reply) {
    // insert().second is true the first time a block goes in, so blocks 2 and 4 lose one ACK each
    // and the ACK of the repeat gets through. The test for kAck stands before the insert, or
    // another reply could use up the loss.
    return (block == 2 || block == 4) && reply == kAck && lost.insert(block).second;
  };
  Receive();
  EXPECT_TRUE(peer.Finished());
  EXPECT_FALSE(p.flags.TimeoutFlag);
  EXPECT_EQ(dir.Read("in.bin"), data);
  EXPECT_TRUE(m.ScreenHas("Block 2 received again"));
  EXPECT_TRUE(m.ScreenHas("Block 4 received again"));
  // A repeat has the previous block's number, not the expected one. Taken for a wrong number it
  // would draw a NAK, and the sender would send the same block again.
  EXPECT_EQ(Count(kNak), 0);
}

TEST_F(XmodemReceiveTest, ASilentLineAfterTheStart) {
  struct Case {
    const char* name;
    int cutAt;       // bytes of block 2 that go out before the sender falls silent
    bool comesBack;  // the sender answers the receiver's NAK
  };
  const Case cases[] = {
      {"a cut-off block, the sender answers the NAK", 40, true},
      {"nothing after an ACK, the sender answers the NAK", 0, true},
      {"a caller who hung up mid-block", 40, false},
      {"a caller who hung up between blocks", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    const std::string data = BinaryData(128 * 3);
    SenderPeer peer(mm.peer(), data);
    // 1000 seconds, far beyond the 106 this test allows, so the sender's own timer cannot rescue a
    // receiver that failed to ask.
    peer.resendAfterMs = 1'000'000;  // only a NAK brings the block again
    peer.transform = [&](int block, int attempt, std::string pk) {
      // With cutAt 0 this is an empty string: the sender goes quiet right after the ACK of block
      // 1. With 40 the receiver is left inside a packet.
      if (block == 2 && attempt == 1) return pk.substr(0, static_cast<std::size_t>(c.cutAt));
      // Covers the later tries of block 2, so a NAK to a caller who hung up brings nothing back.
      if (block >= 2 && !c.comesBack) return std::string();
      return pk;
    };
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    const std::uint64_t start = mm.Now();
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    if (c.comesBack) {
      EXPECT_TRUE(peer.Finished());
      EXPECT_FALSE(pp.flags.TimeoutFlag);
      EXPECT_EQ(here.Read("in.bin"), data);
      EXPECT_TRUE(mm.ScreenHas(c.cutAt ? " Block cut off. In block 2"
                                       : " No data for 10 seconds. In block 2"))
          << mm.Screen();
    } else {
      EXPECT_TRUE(pp.flags.TimeoutFlag);
      EXPECT_TRUE(mm.ScreenHas("No data for 100 seconds. Aborting")) << mm.Screen();
      // The 40 bytes of the cut-off block must not reach the file; just block 1 was verified.
      EXPECT_EQ(here.Read("in.bin"), data.substr(0, 128));
      // Ten waits of 9 to 10 seconds make 90 to 100 s. The upper limit leaves room for the 2 s
      // after a cut-off block and some slack.
      EXPECT_GE(mm.Now() - start, 90'000u);
      EXPECT_LE(mm.Now() - start, 106'000u);
      const std::string sent = mm.peer().SentBytes();
      // A cut-off block is asked for again after 2 seconds; then every 10 silent seconds.
      EXPECT_EQ(std::count(sent.begin(), sent.end(), kNak), c.cutAt ? 10 : 9);
    }
    EXPECT_FALSE(pp.files.SaveFile.IsOpen());
  }
}

TEST_F(XmodemReceiveTest, EotAndCanWhereABlockShouldBegin) {
  struct Case {
    const char* name;
    std::string after;  // what block 2 is replaced by, on its first attempt
    bool ends;
    const char* message;
    bool timeoutFlag;
  };
  const std::string data = BinaryData(128 * 5);
  // Block number 4 has the value of EOT. Without its SOH the packet begins with that byte, which
  // makes it look like the end of the file.
  std::string block4 = Packet(4, data.substr(3 * 128, 128), true);
  const Case cases[] = {
      {"CAN from the sender", std::string(1, kCan), true, "Transfer cancel by sender.", true},
      {"CAN CAN from the sender", std::string(2, kCan), true, "Transfer cancel by sender.", true},
      {"block 4 whose SOH was lost is no EOT", block4.substr(1), false, "", false},
      {"a lone CAN followed by a block is no cancel", kCan + Packet(2, data.substr(128, 128), true),
       false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    SenderPeer peer(mm.peer(), data);
    // Block 4 is the sender's fourth block; the test replaces the first try of block 2.
    peer.transform = [&](int block, int attempt, std::string pk) {
      return block == 2 && attempt == 1 ? c.after : pk;
    };
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_EQ(pp.flags.TimeoutFlag, c.timeoutFlag);
    if (c.ends) {
      EXPECT_TRUE(mm.ScreenHas(c.message));
      EXPECT_EQ(here.Read("in.bin"), data.substr(0, 128)) << "the blocks so far stay";
      // The cancel is not answered by NAK or CAN: the last byte out is still an ACK.
      EXPECT_EQ(mm.peer().SentBytes().back(), kAck);
    } else {
      EXPECT_TRUE(peer.Finished());
      EXPECT_EQ(here.Read("in.bin"), data);
      // Looks for an end-of-file message with a further block after it, the trace an EOT believed
      // too early would leave on the screen.
      EXPECT_FALSE(mm.ScreenHas("End of file marker received.\n\nReceived"));
    }
  }
}

TEST_F(XmodemReceiveTest, OperatorAbortClosesTheFileAndSendsNothing) {
  struct Case {
    const char* name;
    int abortInBlock;  // 0: during the start
  };
  const Case cases[] = {{"during the start", 0}, {"in the middle of block 3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    const std::string data = BinaryData(128 * 5);
    SenderPeer peer(mm.peer(), data);
    if (c.abortInBlock == 0) {
      peer.answersCrc = false;
      // The key waits in the keyboard before the receive begins, and the silent sender keeps the
      // receive in its start wait until the key is read.
      mm.machine().keyboard.PushText("\x01");
    }
    peer.transform = [&](int block, int, std::string pk) {
      // Blocks count from 1, so in the case with 0 this is not taken. Otherwise the key is pressed
      // while block 3 is on its way, and 50 bytes leave the receiver waiting inside it.
      if (block == c.abortInBlock) {
        mm.machine().keyboard.PushText("\x01");
        return pk.substr(0, 50);
      }
      return pk;
    };
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_FALSE(pp.flags.TimeoutFlag);
    EXPECT_FALSE(pp.files.SaveFile.IsOpen());
    const std::string sent = mm.peer().SentBytes();
    if (c.abortInBlock == 0) {
      EXPECT_EQ(sent, "C");
    } else {
      // The start and the ACKs of blocks 1 and 2. Neither a CAN nor a NAK may follow the abort.
      EXPECT_EQ(sent, "C\x06\x06");
      EXPECT_EQ(here.Read("in.bin"), data.substr(0, 256));
    }
  }
}

TEST_F(XmodemReceiveTest, AFileThatCannotBeWrittenIsSaidSoAndTheSenderToldToStop) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  // /dev/full refuses every write: the first block is never acknowledged, however short the
  // file and however much a buffer could hold.
  const Case cases[] = {{"a short file", 300}, {"a long file", 128 * 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmodemMachine mm;
    Program& pp = mm.program();
    SenderPeer peer(mm.peer(), BinaryData(c.size));
    ASSERT_EQ(pp.pc.dos.Create("/dev/full", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_TRUE(pp.flags.TimeoutFlag);
    EXPECT_TRUE(mm.ScreenHas("Cannot write /dev/full. Aborting")) << mm.Screen();
    EXPECT_FALSE(mm.ScreenHas("End of file marker received."));
    EXPECT_TRUE(peer.Cancelled());
    EXPECT_FALSE(peer.Finished());
    // No ACK stands between the start and the two CANs, so a block held in a buffer does not count
    // as written.
    EXPECT_EQ(mm.peer().SentBytes(), std::string("C") + kCan + kCan);
  }
}

// A disk that fills part way: every block acknowledged is in the file, and the first one that
// cannot be written is answered by CAN, not ACK. A file-size limit stands for the full disk.
TEST_F(XmodemReceiveTest, ABlockIsAcknowledgedOnlyOnceItIsWritten) {
  constexpr std::size_t kRoom = 5 * 128;
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, savedAction{};
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the limit
  // return an error, which the receive can then handle.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &savedAction), 0);  // a write past the limit fails
  struct rlimit limit = saved;
  // Lowers the soft limit and leaves the hard one, so the process may raise it again afterwards.
  limit.rlim_cur = kRoom;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string data = BinaryData(128 * 40);
  SenderPeer peer(m.peer(), data);
  Receive();
  // Limit and signal action hold for the whole process, so both are put back before the checks. A
  // failed ASSERT inside Receive returns to this point too.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &savedAction, nullptr);
  // Built by appends: GCC 12 warns falsely (-Wrestrict) on the same string made with +.
  std::string expected = "C";
  // Room for 640 bytes is five blocks, hence five ACKs; the sixth block is refused with two CANs.
  expected.append(5, kAck).append(2, kCan);
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(peer.BlocksSent(), 6);
  EXPECT_EQ(dir.Read("in.bin"), data.substr(0, kRoom));
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("Cannot write in.bin. Aborting")) << m.Screen();
}

// A carrier that was on and goes off ends the receive within a second, the verified blocks
// kept; one that was never on (a cable without the wire) changes nothing.
TEST_F(XmodemReceiveTest, CarrierLoss) {
  struct Case {
    const char* name;
    bool carrierAtStart;
    int hangUpAtBlock;  // 0: never
  };
  const Case cases[] = {
      {"the sender hangs up after three blocks", true, 4},
      {"the sender hangs up before the first block", true, 1},
      {"no carrier at all", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    // The line state has to be set and serviced before the receive, so that the receive starts out
    // seeing the carrier on, or off.
    mm.peer().dcd = c.carrierAtStart;
    mm.machine().ServiceIo();  // the UART's modem status follows
    const std::string data = BinaryData(1000);
    SenderPeer peer(mm.peer(), data);
    std::optional<std::uint64_t> hungUpAt;  // virtual time starts at 0
    peer.transform = [&](int block, int, std::string packet) {
      // Blocks before the chosen one pass unchanged; from it on the carrier drops and the sender
      // gives nothing. Just the first such call records the time, or a retry would make the delay
      // look shorter.
      if (c.hangUpAtBlock == 0 || block < c.hangUpAtBlock) return packet;
      if (!hungUpAt) hungUpAt = mm.Now();
      mm.peer().dcd = false;
      return std::string();
    };
    ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
    pp.shared.TransferType = 'C';
    XmodemReceive(pp);
    mm.machine().ServiceIo();  // the last answer goes out
    EXPECT_FALSE(pp.files.SaveFile.IsOpen());
    if (c.hangUpAtBlock == 0) {
      EXPECT_TRUE(peer.Finished()) << mm.Screen();
      EXPECT_FALSE(pp.flags.TimeoutFlag);
      EXPECT_EQ(here.Read("in.bin"), Padded(data, 0x1A));
      continue;
    }
    // Guards the dereference that follows, should the sender not have got as far as the chosen
    // block.
    ASSERT_TRUE(hungUpAt);
    EXPECT_LE(mm.Now() - *hungUpAt, 1000u);
    EXPECT_TRUE(mm.ScreenHas("Carrier lost. Aborting")) << mm.Screen();
    EXPECT_TRUE(pp.flags.TimeoutFlag);
    // Hanging up at block 4 leaves 3 x 128 = 384 bytes; at block 1 it leaves an empty file.
    const std::size_t kept = static_cast<std::size_t>(c.hangUpAtBlock - 1) * 128;
    EXPECT_EQ(here.Read("in.bin"), Padded(data, 0x1A).substr(0, kept));
  }
}

TEST_F(XmodemReceiveTest, NoReceiveFileOpen) {
  SenderPeer peer(m.peer(), "x");
  // Receive() would create the file, so the steps are written out here without the Create. The
  // sender is ready, yet not even a start character may go out.
  p.shared.TransferType = 'C';
  XmodemReceive(p);
  m.machine().ServiceIo();
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("No receive file is open"));
  EXPECT_EQ(Sent(), "");
}

}  // namespace
}  // namespace quorvel
