// XMODEM against lrzsz (sx and rx) over a pseudo-terminal null-modem cable, both directions,
// both block checks, files from empty to 128 KiB of every byte value.
#include <gtest/gtest.h>

#include "peer/xmodem_peer_util.h"

namespace quorvel::xmodem_peer {
namespace {

struct Case {
  const char* name;
  Cable cable;
  bool programSends;
  bool crc;
  std::size_t size;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class XmodemWithLrzsz : public ::testing::TestWithParam<Case> {};

std::vector<Case> Cases() {
  struct Size {
    const char* name;
    std::size_t bytes;
  };
  // 128 KiB is a thousand blocks, the block number wrapping four times over; a megabyte took
  // up to 24 s under each sanitizer.
  const Size sizes[] = {{"1", 1},     {"127", 127}, {"128", 128},          {"129", 129},
                        {"200", 200}, {"256", 256}, {"128KiB", 128 * 1024}};
  static std::vector<std::string> names;
  std::vector<Case> cases;
  names.reserve(64);
  for (bool programSends : {true, false}) {
    for (bool crc : {true, false}) {
      for (const Size& size : sizes) {
        names.push_back(std::string(programSends ? "ToRx" : "FromSx") + (crc ? "Crc" : "Sum") +
                        size.name);
        cases.push_back({names.back().c_str(), Cable::kSocatPair, programSends, crc, size.bytes});
      }
    }
  }
  // An empty file: the program sends one block of zeros.
  cases.push_back({"ToRxCrcEmpty", Cable::kSocatPair, true, true, 0});
  cases.push_back({"ToRxSumEmpty", Cable::kSocatPair, true, false, 0});
  // The program's own pseudo-terminal as the cable.
  cases.push_back({"ProgramPtyToRxCrc128KiB", Cable::kProgramPty, true, true, 128 * 1024});
  cases.push_back({"ProgramPtyFromSxSum200", Cable::kProgramPty, false, false, 200});
  // Two ptys joined by socat, sx on the far one itself.
  cases.push_back({"TwoPtysFromSxCrc128KiB", Cable::kTwoPtys, false, true, 128 * 1024});
  cases.push_back({"TwoPtysFromSxSum129", Cable::kTwoPtys, false, false, 129});
  return cases;
}

TEST_P(XmodemWithLrzsz, TheFileArrivesWhole) {
  const Case& c = GetParam();
  const std::string data = BinaryData(c.size);
  const Outcome o = RunTransfer(c.cable, c.programSends, c.crc, data);
  ASSERT_TRUE(o.ready) << o.error;
  EXPECT_TRUE(o.reportedOk) << o.screen << o.peerLog;
  EXPECT_FALSE(o.timeoutFlag);
  EXPECT_EQ(o.peerStatus, 0) << o.peerLog;
  // XMODEM pads the last block: lrzsz with 0x1A, this program with zeros, and this program
  // follows a file whose length is a multiple of 128 (an empty one too) with a block of zeros.
  std::size_t padded = (c.size + 127) / 128 * 128;
  if (c.programSends && c.size % 128 == 0) padded += 128;
  ASSERT_EQ(o.file.size(), padded);
  EXPECT_TRUE(o.file.compare(0, c.size, data) == 0) << "the data";
  const char pad = c.programSends ? '\0' : '\x1a';
  EXPECT_EQ(o.file.substr(c.size), std::string(padded - c.size, pad)) << "the padding";
  std::printf("%s: %zu bytes in %.2f s\n", c.name, c.size, o.seconds);
}

INSTANTIATE_TEST_SUITE_P(Peers, XmodemWithLrzsz, ::testing::ValuesIn(Cases()), CaseName);

// sx answers the start of an empty file with EOT alone. The receive takes nothing but an SOH
// as the start, so it goes on asking and ends with "Timeout " after nine start characters:
// a failure said as one, and an empty file. It takes 90 seconds, so it is labelled slow and
// left out of tools/test; the unit test NineStartCharactersTenSecondsApartThenTimeout runs
// the same exchange on virtual time.
TEST(XmodemWithLrzszSlow, AnEmptyFileFromSxIsATimeout) {
  const Outcome o = RunTransfer(Cable::kSocatPair, false, true, "", 120);
  ASSERT_TRUE(o.ready) << o.error;
  EXPECT_FALSE(o.reportedOk);
  EXPECT_TRUE(o.timeoutFlag);
  EXPECT_NE(o.screen.find("Timeout"), std::string::npos) << o.screen;
  EXPECT_EQ(o.file, "");
  EXPECT_GE(o.seconds, 80.0);
}

}  // namespace
}  // namespace quorvel::xmodem_peer
