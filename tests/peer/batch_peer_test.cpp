// XMODEM-1K and YMODEM batches against lrzsz: sx -k and rx for 1K blocks, sb and rb for
// batches, over the pseudo-terminal cable of the XMODEM peer tests, files of every byte value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "link/fault_link.h"
#include "peer/xmodem_peer_util.h"
#include "transfer/ymodem.h"

namespace quorvel::xmodem_peer {
namespace {

struct PeerRun {
  bool ready = false;
  std::string error;
  bool timeoutFlag = false;
  int peerStatus = -1;
  std::string screen;
  std::string peerLog;
};

// The program in work/prog, the peer (a shell command) in work/peer; what the program does
// is act, run once the cable is up.
// spoil, when given, puts a link between the program and the cable (the fault relay).
using Spoil = std::function<std::unique_ptr<pc::Link>(std::unique_ptr<pc::Link>, pc::Clock&)>;
PeerRun RunWithPeer(const TempDir& dir, const std::string& peerCommand,
                    const std::function<void(Program&)>& act, int limitSeconds = 120,
                    const Spoil& spoil = {}) {
  PeerRun o;
  const std::string work = dir / "work";
  const std::string linkPath = dir / "com1";
  FarEnd far;
  if (!StartFarEnd(Cable::kSocatPair, "cd peer && " + peerCommand, dir, linkPath, limitSeconds, far,
                   o.error))
    return o;
  link::TtyOptions options;
  options.lockDirectory = dir / "";
  std::unique_ptr<pc::Link> com1 = link::TtyLink::Open(linkPath, options, o.error);
  if (!com1) return o;
  o.ready = true;
  const auto cwd = fs::current_path();
  fs::current_path(work + "/prog");
  {
    RealProgram real(
        [&](pc::Clock& clock) { return spoil ? spoil(std::move(com1), clock) : std::move(com1); });
    Program& p = real.program();
    act(p);
    p.pc.machine.WaitIoPass();
    o.timeoutFlag = p.flags.TimeoutFlag;
    o.screen = real.Screen();
    o.peerStatus = far.peer->Wait(5000);
  }
  fs::current_path(cwd);
  o.peerLog = ReadFile(dir / "peer.log");
  return o;
}

struct Dirs {
  TempDir dir;
  std::string peer = dir / "work/peer";
  std::string prog = dir / "work/prog";
  Dirs() {
    fs::create_directories(peer);
    fs::create_directories(prog);
  }
};

bool AllPadding(const std::string& tail) {
  return tail.find_first_not_of('\x1a') == std::string::npos;
}

const std::size_t kSizes[] = {1, 1025, 300 * 1024};

TEST(XmodemOneKWithLrzsz, FromSxK) {
  for (std::size_t size : kSizes) {
    for (char type : {'C', 'K'}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, type " + type);
      Dirs d;
      const std::string data = BinaryData(size, static_cast<std::uint32_t>(size));
      WriteFile(d.peer + "/in.bin", data);
      const PeerRun o = RunWithPeer(d.dir, "sx -k -X in.bin", [&](Program& p) {
        p.shared.TransferType = type;
        ASSERT_EQ(p.pc.dos.Create("got.bin", p.files.SaveFile), 0);
        XmodemReceive(p);
      });
      ASSERT_TRUE(o.ready) << o.error;
      EXPECT_FALSE(o.timeoutFlag) << o.screen;
      EXPECT_EQ(o.peerStatus, 0) << o.peerLog;
      const std::string got = ReadFile(d.prog + "/got.bin");
      ASSERT_GE(got.size(), size);
      EXPECT_LT(got.size() - size, 1024u);
      EXPECT_TRUE(got.compare(0, size, data) == 0);
      EXPECT_TRUE(AllPadding(got.substr(size)));
    }
  }
}

TEST(XmodemOneKWithLrzsz, ToRx) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{1025}, 300 * std::size_t{1024}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    Dirs d;
    const std::string data = BinaryData(size, static_cast<std::uint32_t>(size));
    WriteFile(d.prog + "/out.bin", data);
    const PeerRun o = RunWithPeer(d.dir, "rx -X -c got.bin", [&](Program& p) {
      p.shared.TransferType = 'K';
      p.console.AnswerLine = "out.bin";
      Xmodem1kSend(p);
    });
    ASSERT_TRUE(o.ready) << o.error;
    EXPECT_FALSE(o.timeoutFlag) << o.screen;
    EXPECT_EQ(o.peerStatus, 0) << o.peerLog;
    const std::string got = ReadFile(d.peer + "/got.bin");
    // Padding only to the next 128 bytes: the end of the file goes in short blocks.
    EXPECT_EQ(got.size(), (size + 127) / 128 * 128);
    EXPECT_TRUE(got.compare(0, size, data) == 0);
    EXPECT_TRUE(AllPadding(got.substr(std::min(size, got.size()))));
  }
}

// Four files: sizes 0, 1, 1025 and 300 KiB, names that are not safe here.
struct BatchFile {
  std::string sentAs;   // the name on the sending side
  std::string arrives;  // the name it has on the receiving side
  std::size_t size;
};

TEST(YmodemWithLrzsz, FromSb) {
  Dirs d;
  fs::create_directories(d.peer + "/sub");
  const std::vector<BatchFile> files = {
      {"empty.bin", "empty.bin", 0},
      {"one.bin", "one.bin.1", 1},  // one.bin is here already: it is not replaced
      {"sub/a\x01"
       "b.bin",
       "ab.bin", 1025},  // a directory part and a control character
      {"big.bin", "big.bin", 300 * 1024},
  };
  WriteFile(d.prog + "/one.bin", "keep me");
  std::string names;
  for (const BatchFile& f : files) {
    WriteFile(d.peer + "/" + f.sentAs, BinaryData(f.size, static_cast<std::uint32_t>(f.size + 3)));
    names += " '" + f.sentAs + "'";
  }
  // -f sends each name with its directory part.
  const PeerRun o = RunWithPeer(d.dir, "sb -f" + names, [&](Program& p) {
    p.shared.TransferType = 'B';
    YmodemReceive(p);
  });
  ASSERT_TRUE(o.ready) << o.error;
  EXPECT_FALSE(o.timeoutFlag) << o.screen;
  EXPECT_EQ(o.peerStatus, 0) << o.peerLog;
  EXPECT_NE(o.screen.find("4 files received OK"), std::string::npos) << o.screen;
  EXPECT_EQ(ReadFile(d.prog + "/one.bin"), "keep me");
  for (const BatchFile& f : files) {
    SCOPED_TRACE(f.arrives);
    const std::string got = ReadFile(d.prog + "/" + f.arrives);
    EXPECT_EQ(got.size(), f.size);
    EXPECT_TRUE(got == BinaryData(f.size, static_cast<std::uint32_t>(f.size + 3)));
  }
  EXPECT_FALSE(fs::exists(d.prog + "/sub"));
}

TEST(YmodemWithLrzsz, ToRb) {
  Dirs d;
  const std::vector<BatchFile> files = {
      {"a-empty.bin", "a-empty.bin", 0},
      {"b-one.bin", "b-one.bin", 1},
      {"c-1025.bin", "c-1025.bin", 1025},
      {"d-big.bin", "d-big.bin", 300 * 1024},
  };
  for (const BatchFile& f : files)
    WriteFile(d.prog + "/" + f.sentAs, BinaryData(f.size, static_cast<std::uint32_t>(f.size + 5)));
  // A time of its own, so that the receiver's own clock cannot pass for it.
  const timespec when[2] = {{0, UTIME_OMIT}, {1'500'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (d.prog + "/d-big.bin").c_str(), when, 0), 0);
  const PeerRun o = RunWithPeer(d.dir, "rb", [&](Program& p) {
    p.shared.TransferType = 'B';
    p.console.AnswerLine = "a-*.bin b-one.bin ?-1025.bin d-*.bin c-1025.bin";
    YmodemSend(p);
  });
  ASSERT_TRUE(o.ready) << o.error;
  EXPECT_FALSE(o.timeoutFlag) << o.screen;
  EXPECT_EQ(o.peerStatus, 0) << o.peerLog;
  EXPECT_NE(o.screen.find("sent OK"), std::string::npos) << o.screen;
  for (const BatchFile& f : files) {
    SCOPED_TRACE(f.arrives);
    const std::string got = ReadFile(d.peer + "/" + f.arrives);
    EXPECT_EQ(got.size(), f.size);
    EXPECT_TRUE(got == BinaryData(f.size, static_cast<std::uint32_t>(f.size + 5)));
  }
  struct stat st {};
  ASSERT_EQ(stat((d.peer + "/d-big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'500'000'000) << "block 0 carries the modification time";
}

// Through the fault relay: bytes from the sender dropped, spoiled and doubled. Every transfer
// the program reports good has put the file down whole; the others are reported failed. Only
// the sender's side is spoiled: lrzsz's senders wait a minute for an answer that went astray.
TEST(BatchTransfersOverABadLine, ExactFilesOrAReportedFailure) {
  link::FaultRates bad;
  bad.drop = 0.0001;
  bad.corrupt = 0.0001;
  bad.duplicate = 0.0001;
  const std::size_t size = 24 * 1024;
  int delivered = 0, failed = 0, faults = 0;
  for (int kind = 0; kind < 4; ++kind) {
    // Each fault costs the receiver a second of silence before it asks again: one run each.
    {
      const auto seed = static_cast<std::uint32_t>(kind + 1);
      const bool programSends = kind % 2 == 1;
      const bool batch = kind >= 2;
      SCOPED_TRACE(std::string(batch ? "YMODEM " : "XMODEM-1K ") +
                   (programSends ? "send" : "receive") + ", seed " + std::to_string(seed));
      Dirs d;
      const std::string data = BinaryData(size, seed);
      WriteFile((programSends ? d.prog : d.peer) + "/in.bin", data);
      link::FaultLink* relay = nullptr;
      const Spoil spoil = [&](std::unique_ptr<pc::Link> inner, pc::Clock& clock) {
        auto faulty = std::make_unique<link::FaultLink>(std::move(inner), clock, seed,
                                                        programSends ? link::FaultRates{} : bad,
                                                        programSends ? bad : link::FaultRates{});
        relay = faulty.get();
        return faulty;
      };
      const std::string peerCommand = batch
                                          ? (programSends ? "rb" : "sb in.bin")
                                          : (programSends ? "rx -X -c in.bin" : "sx -k -X in.bin");
      const PeerRun o = RunWithPeer(
          d.dir, peerCommand,
          [&](Program& p) {
            p.shared.TransferType = batch ? 'B' : 'K';
            p.console.AnswerLine = "in.bin";
            if (programSends) {
              batch ? YmodemSend(p) : Xmodem1kSend(p);
            } else if (batch) {
              YmodemReceive(p);
            } else {
              ASSERT_EQ(p.pc.dos.Create("in.bin", p.files.SaveFile), 0);
              XmodemReceive(p);
            }
            faults += relay->ToProgramFaults().Total() + relay->FromProgramFaults().Total();
          },
          240, spoil);
      ASSERT_TRUE(o.ready) << o.error;
      if (o.timeoutFlag) {
        ++failed;
        continue;
      }
      ++delivered;
      const std::string got = ReadFile((programSends ? d.peer : d.prog) + "/in.bin");
      ASSERT_GE(got.size(), size) << o.screen;
      EXPECT_TRUE(got.compare(0, size, data) == 0) << "a wrong file reported good";
      EXPECT_TRUE(batch ? got.size() == size : AllPadding(got.substr(size)));
    }
  }
  EXPECT_GT(faults, 25) << "the line was bad enough to matter";
  EXPECT_GT(delivered, failed);
  std::printf("%d delivered, %d reported failures, %d faults\n", delivered, failed, faults);
}

}  // namespace
}  // namespace quorvel::xmodem_peer
