// ZMODEM against lrzsz (sz and rz) over a pseudo-terminal null-modem cable: both directions,
// single files and batches, escaping, a receive cut off and continued, and a spoilt line.
#include <gtest/gtest.h>

#include "peer/zmodem_peer_util.h"

namespace quorvel::zmodem_peer {
namespace {

std::string Show(const Result& r) {
  return r.screen + "\n--- peer:\n" + r.peerLog;
}

TEST(ZmodemWithLrzsz, OneFileEachWay) {
  for (bool programSends : {false, true}) {
    SCOPED_TRACE(programSends ? "to rz" : "from sz");
    Transfer run;
    run.programSends = programSends;
    run.files = {{"data.bin", BinaryData(300 * 1024)}};
    const Result r = RunZmodem(run);
    ASSERT_TRUE(r.ready) << r.error;
    EXPECT_TRUE(r.reportedOk) << Show(r);
    EXPECT_EQ(r.peerStatus, 0) << Show(r);
    EXPECT_TRUE(r.received == run.files) << Show(r);
    std::printf("%s: %.2f s\n", programSends ? "to rz" : "from sz", r.seconds);
  }
}

// Three files of awkward sizes and every byte value, each way, plain and with every control
// character escaped (sz -e, rz -e, and the program's own setting).
TEST(ZmodemWithLrzsz, BatchesEachWayPlainAndEscaped) {
  const std::map<std::string, std::string> files = {{"empty", ""},
                                                    {"one", "\x18"},
                                                    {"odd.bin", BinaryData(1025, 3)},
                                                    {"big.bin", BinaryData(200 * 1024, 5)}};
  struct Case {
    const char* name;
    bool programSends;
    const char* peerOptions;
    bool programEscapesAll;
  };
  for (const Case& c :
       {Case{"from sz", false, "", false}, Case{"to rz", true, "", false},
        Case{"from sz -e", false, "-e", false}, Case{"to rz -e", true, "-e", false},
        Case{"escaping to rz", true, "", true}, Case{"escaping from sz", false, "", true}}) {
    SCOPED_TRACE(c.name);
    Transfer run;
    run.programSends = c.programSends;
    run.files = files;
    run.peerOptions = c.peerOptions;
    run.programEscapesAll = c.programEscapesAll;
    const Result r = RunZmodem(run);
    ASSERT_TRUE(r.ready) << r.error;
    EXPECT_TRUE(r.reportedOk) << Show(r);
    EXPECT_EQ(r.peerStatus, 0) << Show(r);
    EXPECT_TRUE(r.received == files) << Show(r);
    EXPECT_NE(r.screen.find("4 files"), std::string::npos) << r.screen;
  }
}

// The sender dies half-way (the line drops): the receive ends as a failure, with the part
// that came kept. sz -r then continues it: only the rest is sent, and the file is whole.
TEST(ZmodemWithLrzsz, AReceiveCutOffIsContinued) {
  const std::string data = BinaryData(2 * 1024 * 1024, 9);
  Transfer first;
  first.files = {{"big.bin", data}};
  first.killPeerAt = 1024 * 1024;
  const Result cut = RunZmodem(first);
  ASSERT_TRUE(cut.ready) << cut.error;
  EXPECT_FALSE(cut.reportedOk) << Show(cut);
  EXPECT_TRUE(cut.timeoutFlag);
  // The line went with the sender: the receive ends at once, not after its time-outs (10 s
  // each). Counted from the kill, so that a slow build's first megabyte does not count.
  EXPECT_NE(cut.screen.find("Carrier lost. Aborting"), std::string::npos) << Show(cut);
  EXPECT_GE(cut.secondsAfterKill, 0.0) << Show(cut);
  EXPECT_LT(cut.secondsAfterKill, 5.0) << Show(cut);
  ASSERT_EQ(cut.received.count("big.bin"), 1u) << Show(cut);
  const std::string part = cut.received.at("big.bin");
  ASSERT_GE(part.size(), 1024u * 1024u);
  ASSERT_LT(part.size(), data.size()) << "the sender was not cut off";
  EXPECT_TRUE(part == data.substr(0, part.size()));

  Transfer again;
  again.files = first.files;
  again.present = {{"big.bin", part}};
  again.peerOptions = "-r";
  const Result r = RunZmodem(again);
  ASSERT_TRUE(r.ready) << r.error;
  EXPECT_TRUE(r.reportedOk) << Show(r);
  EXPECT_NE(r.screen.find("continuing after " + std::to_string(part.size()) + " bytes"),
            std::string::npos)
      << Show(r);
  EXPECT_TRUE(r.received.at("big.bin") == data);
}

// Dropped, changed and doubled bytes both ways: every file byte-exact, or the transfer said
// to have failed; never a wrong file reported good.
TEST(ZmodemWithLrzsz, ASpoiltLineNeverGivesAWrongFileReportedGood) {
  const std::map<std::string, std::string> files = {{"a.bin", BinaryData(150 * 1024, 11)},
                                                    {"b.bin", BinaryData(40 * 1024, 12)}};
  link::FaultRates rates;
  rates.drop = rates.corrupt = rates.duplicate = 3e-5;
  rates.gap = 1000;
  int good = 0;
  for (bool programSends : {false, true}) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE((programSends ? "to rz, seed " : "from sz, seed ") + std::to_string(seed));
      Transfer run;
      run.programSends = programSends;
      run.files = files;
      run.seed = seed;
      run.toProgram = rates;
      run.fromProgram = rates;
      const Result r = RunZmodem(run);
      ASSERT_TRUE(r.ready) << r.error;
      EXPECT_GT(r.faults, 0);
      if (r.reportedOk) {
        ++good;
        EXPECT_TRUE(r.received == files) << Show(r);
      } else {
        EXPECT_TRUE(r.timeoutFlag) << Show(r);
      }
      std::printf("%s seed %u: %d faults, %s in %.2f s\n", programSends ? "to rz" : "from sz", seed,
                  r.faults, r.reportedOk ? "good" : "failed", r.seconds);
    }
  }
  EXPECT_GT(good, 0) << "error recovery never got a file through";
}

}  // namespace
}  // namespace quorvel::zmodem_peer
