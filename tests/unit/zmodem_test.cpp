// ZMODEM: the frame encoder and decoder on their own, and the receive against a small scripted
// sender on the test machine's virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "serial/comm_settings.h"
#include "support/binary_data.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

namespace quorvel {
namespace {

using namespace zmodem;
using Bytes = std::vector<std::uint8_t>;

// A literal becomes a string_view by its length up to the first NUL, so text given here cannot
// contain a zero byte; tests that need one add it to the Bytes.
Bytes Of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ZmodemFrame, TheCrcsAreTheStandardOnes) {
  const Bytes check = Of("123456789");
  EXPECT_EQ(Crc32Of(check), 0xCBF43926u);
  // Crc16 is fed one byte at a time and the caller holds the running value, which starts at 0.
  // Both expected numbers are the published check values for these nine digits.
  std::uint16_t crc = 0;
  for (std::uint8_t b : check)
    crc = Crc16(crc, b);
  EXPECT_EQ(crc, 0x31C3);
}

TEST(ZmodemFrame, HexHeadersAreWhatReceiversSend) {
  Encoder e;
  Bytes out;
  // Two pads, ZDLE and 'B' open the header. Then come type 01, the four bytes 00000023 and CRC
  // be50 as lowercase hex digits, then CR, LF with its high bit set, and XON. The literal is split
  // after \x18 because the B and the digits would otherwise be read as part of the escape.
  e.HexHeader(Header::Flags(kZrinit, 0x23), out);
  EXPECT_EQ(Text(out),
            "**\x18"
            "B0100000023be50\r\x8a\x11");
  // The encoder appends to its output, so the buffer has to be emptied between headers.
  out.clear();
  e.HexHeader(Header::At(kZrqinit, 0), out);
  EXPECT_EQ(Text(out),
            "**\x18"
            "B00000000000000\r\x8a\x11");
  out.clear();
  e.HexHeader(Header::At(kZfin, 0), out);  // no XON after ZFIN
  EXPECT_EQ(Text(out).back(), '\x8a');
}

// Every byte value, and the sequences that are escaped only in context.
Bytes AwkwardData() {
  Bytes data;
  for (int i = 0; i < 256; ++i)
    data.push_back(static_cast<std::uint8_t>(i));
  // A CR straight after '@', also with the high bit set on either of the two; the opening of a hex
  // header; and four CANs, one short of a cancel. Sent raw, these could be acted on by the line or
  // the far end.
  for (std::string_view s : {"@\r", "\xc0\r", "@\x8d",
                             "**\x18"
                             "B00",
                             "\x18\x18\x18\x18"})
    data.insert(data.end(), s.begin(), s.end());
  return data;
}

// What one pass over a line produced. data and ends grow together, so ends[i] is the terminator of
// data[i]; bad counts damaged headers and damaged subpackets alike.
struct Decoded {
  std::vector<Header> headers;
  std::vector<Bytes> data;
  std::vector<std::uint8_t> ends;
  int bad = 0;
  int cancels = 0;
};

Decoded DecodeAll(const Bytes& line) {
  Decoder d;
  Decoded out;
  for (std::uint8_t b : line) {
    switch (d.Take(b)) {
      case Event::kHeader:
        out.headers.push_back(d.header());
        break;
      case Event::kData:
        // Copied out at the event, since the same decoder goes on to take the next bytes.
        out.data.emplace_back(d.data().begin(), d.data().end());
        out.ends.push_back(d.end());
        break;
      case Event::kBadHeader:
      case Event::kBadData:
        ++out.bad;
        break;
      case Event::kCancel:
        ++out.cancels;
        break;
      default:
        break;
    }
  }
  return out;
}

// The same, the line given to the decoder in runs of a size, as a session takes it.
Decoded DecodeInRuns(const Bytes& line, std::size_t size) {
  Decoder d;
  Decoded out;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t used = 0;
    // A call returns one event and reports in used how much it took, which may be less than the
    // run. The loop goes on from there, so bytes behind an event are offered again and not lost;
    // the min keeps the last run inside the line.
    const Event e = d.Take(std::span(line).subspan(at, std::min(size, line.size() - at)), used);
    at += used;
    switch (e) {
      case Event::kHeader:
        out.headers.push_back(d.header());
        break;
      case Event::kData:
        out.data.emplace_back(d.data().begin(), d.data().end());
        out.ends.push_back(d.end());
        break;
      case Event::kBadHeader:
      case Event::kBadData:
        ++out.bad;
        break;
      case Event::kCancel:
        ++out.cancels;
        break;
      default:
        break;
    }
  }
  return out;
}

Bytes Frame(Encoder& e, const Bytes& data) {
  Bytes line;
  // Four different bytes in the position, so a mix-up of their order would show.
  e.BinaryHeader(Header::At(kZdata, 0x01020304), line);
  e.Subpacket(data, kZcrcg, line);
  // The reversed copy puts other neighbours around the awkward bytes. The terminators differ as
  // well: ZCRCG and ZCRCQ let the frame go on, and ZCRCE closes it, here after a subpacket with no
  // data.
  e.Subpacket(Bytes(data.rbegin(), data.rend()), kZcrcq, line);
  e.Subpacket({}, kZcrce, line);
  // A hex header behind binary data checks that the decoder leaves the frame cleanly and finds the
  // next header.
  e.HexHeader(Header::At(kZeof, 77), line);
  return line;
}

TEST(ZmodemFrame, EverythingEncodedDecodesToItselfAndLinksSeeNoFlowControl) {
  const Bytes data = AwkwardData();
  for (bool crc32 : {false, true}) {
    for (bool escapeAll : {false, true}) {
      SCOPED_TRACE(std::string(crc32 ? "crc32" : "crc16") + (escapeAll ? " escaped" : ""));
      // A new encoder per combination, because what needs escaping can depend on the byte sent
      // before.
      Encoder e;
      e.crc32 = crc32;
      e.escapeAll = escapeAll;
      const Bytes line = Frame(e, data);
      const Decoded d = DecodeAll(line);
      ASSERT_EQ(d.headers.size(), 2u);
      EXPECT_EQ(d.headers[0].type, kZdata);
      EXPECT_EQ(d.headers[0].Position(), 0x01020304u);
      EXPECT_EQ(d.headers[1].type, kZeof);
      EXPECT_EQ(d.headers[1].Position(), 77u);
      ASSERT_EQ(d.data.size(), 3u);
      EXPECT_EQ(d.data[0], data);
      EXPECT_EQ(d.data[1], Bytes(data.rbegin(), data.rend()));
      EXPECT_TRUE(d.data[2].empty());
      EXPECT_EQ(d.ends, (std::vector<std::uint8_t>{kZcrcg, kZcrcq, kZcrce}));
      EXPECT_EQ(d.bad, 0);
      EXPECT_EQ(d.cancels, 0);
      // Up to the hex header, which ends with CR LF XON.
      const Bytes frame(line.begin(), line.end() - 21);
      // The 21 bytes left out are the closing hex header: 4 to open it, 14 hex digits and 3 for
      // the line end. Its XON is wanted and would fail the test below.
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint8_t b = frame[i];
        // Masked with 0x7F, so 0x91, 0x93 and 0x90 are ruled out together with XON, XOFF and DLE.
        EXPECT_TRUE((b & 0x7F) != kXon && (b & 0x7F) != kXoff && (b & 0x7F) != 0x10) << i;
        // A byte with bits 5 and 6 both clear is a control character, with or without the high
        // bit. ZDLE is one itself and has to pass, as it introduces the escapes.
        if (escapeAll && b != kZdle) {
          EXPECT_NE(b & 0x60, 0) << "control byte at " << i;
        }
        // '@' followed by CR must not appear on the line in either parity, even when both stood
        // side by side in the data.
        if (i > 0 && (frame[i - 1] & 0x7F) == '@') {
          EXPECT_NE(b & 0x7F, '\r') << i;
        }
      }
    }
  }
}

// A spoilt line never makes a good subpacket of other data: every single byte of a frame
// changed, dropped or doubled in turn. CRC-16 starts from 0, so a NUL lost at the start of a
// subpacket goes unseen: that is why the receive asks for CRC-32. Its data here starts with
// another byte.
TEST(ZmodemFrame, DamageIsNeverTakenForData) {
  for (bool crc32 : {false, true}) {
    Bytes data = AwkwardData();
    // Moves the leading 0 to the end, so the CRC-16 subpacket starts with 1.
    if (!crc32) std::rotate(data.begin(), data.begin() + 1, data.end());
    Encoder e;
    e.crc32 = crc32;
    Bytes line;
    e.BinaryHeader(Header::At(kZdata, 0), line);
    e.Subpacket(data, kZcrcw, line);
    for (std::size_t at = 0; at < line.size(); ++at) {
      // Fault 0 flips one bit, 1 drops the byte and 2 doubles it.
      for (int fault = 0; fault < 3; ++fault) {
        Bytes spoilt = line;
        if (fault == 0)
          spoilt[at] ^= 0x04;
        else if (fault == 1)
          spoilt.erase(spoilt.begin() + at);
        else
          spoilt.insert(spoilt.begin() + at, line[at]);
        const Decoded d = DecodeAll(spoilt);
        // Damage may leave nothing to compare, and that passes. What is required is that a
        // subpacket reported as good holds the original bytes and not others.
        for (const Bytes& got : d.data)
          ASSERT_EQ(got, data) << "fault " << fault << " at " << at << (crc32 ? " crc32" : "");
      }
    }
  }
}

// Lines taken in runs decode as they do byte by byte: good frames, flow control within them,
// damage anywhere in a subpacket, cancels, an overlong subpacket.
TEST(ZmodemFrame, RunsDecodeAsBytesDo) {
  std::vector<Bytes> lines;
  for (bool crc32 : {false, true}) {
    for (bool escapeAll : {false, true}) {
      Encoder e;
      e.crc32 = crc32;
      e.escapeAll = escapeAll;
      lines.push_back(Frame(e, AwkwardData()));
    }
  }
  // The last line pushed, which has CRC-32 and all control characters escaped; the damaged lines
  // below are made from it.
  const Bytes good = lines.back();
  Bytes noisy;
  for (std::uint8_t b : good) {
    noisy.push_back(b);
    // Extra bytes go in behind those whose value divides by five, which breaks up the stretches of
    // plain data at uneven distances.
    if (b % 5 == 0) noisy.push_back(b == kZdle ? kXoff : kXon | 0x80);
  }
  lines.push_back(noisy);
  // Every 37th position gives two lines, one with a bit changed and one with the byte missing, so
  // the faults fall in headers, data and checks without making the test slow.
  for (std::size_t at = 0; at < good.size(); at += 37) {
    Bytes spoilt = good;
    spoilt[at] ^= 0x04;
    lines.push_back(spoilt);
    // Starts again from the good line, so the two faults are not combined.
    spoilt = good;
    spoilt.erase(spoilt.begin() + static_cast<std::ptrdiff_t>(at));
    lines.push_back(spoilt);
  }
  Bytes cancelled = good;
  // Offset 100 lies behind the binary header and inside the first subpacket, whose 272 data bytes
  // reach well past it.
  cancelled.insert(cancelled.begin() + 100, 5, kZdle);
  lines.push_back(cancelled);
  Encoder e;
  Bytes overlong;
  e.BinaryHeader(Header::At(kZdata, 0), overlong);
  e.Subpacket(Bytes(kMaxSubpacket + 1, 'x'), kZcrce, overlong);
  lines.push_back(overlong);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The byte-by-byte result is the reference, whatever it is; damaged lines need no expectation
    // of their own.
    const Decoded bytewise = DecodeAll(lines[i]);
    // Runs of 2 and 7 cut escapes and checks in many places, 1024 covers several events at a time,
    // and the last size hands over the whole line at once.
    for (std::size_t size : {std::size_t{2}, std::size_t{7}, std::size_t{1024}, lines[i].size()}) {
      SCOPED_TRACE("line " + std::to_string(i) + ", runs of " + std::to_string(size));
      const Decoded runs = DecodeInRuns(lines[i], size);
      EXPECT_EQ(runs.headers, bytewise.headers);
      EXPECT_EQ(runs.data, bytewise.data);
      EXPECT_EQ(runs.ends, bytewise.ends);
      EXPECT_EQ(runs.bad, bytewise.bad);
      EXPECT_EQ(runs.cancels, bytewise.cancels);
    }
  }
}

// ZDLE and CAN are the same byte, 0x18, so the decoder has to count them in a row while it also
// treats them as escapes. The 'a' stands in a literal of its own because it is a hex digit and
// would join the last escape.
TEST(ZmodemFrame, FiveCansCancelFourDoNot) {
  EXPECT_EQ(DecodeAll(Of("\x18\x18\x18\x18"
                         "a"))
                .cancels,
            0);
  EXPECT_EQ(DecodeAll(Of("xx\x18\x18\x18\x18\x18")).cancels, 1);
  // Inside a subpacket too.
  Encoder e;
  Bytes line;
  e.BinaryHeader(Header::At(kZdata, 0), line);
  // The header has opened a data subpacket, so 'a' and 'b' are data when the five arrive.
  line.insert(line.end(), {'a', 'b', 0x18, 0x18, 0x18, 0x18, 0x18});
  EXPECT_EQ(DecodeAll(line).cancels, 1);
}

TEST(ZmodemFrame, FlowControlOnTheLineIsNotData) {
  Encoder e;
  e.crc32 = true;
  Bytes line;
  e.BinaryHeader(Header::At(kZdata, 5), line);
  e.Subpacket(Of("hello"), kZcrce, line);
  Bytes noisy;
  for (std::uint8_t b : line) {
    noisy.push_back(b);
    // An XOFF behind a ZDLE must not be taken for the escaped byte. The decoder has to drop it and
    // still apply the escape to the byte that follows.
    noisy.push_back(b == kZdle ? kXoff : kXon);  // between ZDLE and its byte too
  }
  const Decoded d = DecodeAll(noisy);
  ASSERT_EQ(d.data.size(), 1u);
  EXPECT_EQ(d.data[0], Of("hello"));
}

// sz -e sends its ZSINIT with a hex header: CR LF XON, then the subpacket.
TEST(ZmodemFrame, DataAfterAHexHeaderStartsAfterItsLineEnd) {
  // Type 02 with flags 00000040, then the subpacket: ZDLE '@' is an escaped zero, as 0x40 ^ 0x40 =
  // 0, ZDLE 'k' ends it, and two CRC bytes and an XON follow. If the CR, LF and XON behind the
  // header counted as data, that CRC would fail.
  const Decoded d =
      DecodeAll(Of("**\x18"
                   "B02000000400c47\r\x8a\x11\x18@\x18k\xdd\xcd\x11"));
  ASSERT_EQ(d.headers.size(), 1u);
  EXPECT_EQ(d.headers[0].type, kZsinit);
  EXPECT_EQ(d.headers[0].Zf0(), kSenderEscapeControls);
  ASSERT_EQ(d.data.size(), 1u);
  EXPECT_EQ(d.data[0], Bytes{0});
  EXPECT_EQ(d.bad, 0);
}

TEST(ZmodemFrame, AnOverlongSubpacketIsBad) {
  Encoder e;
  Bytes line;
  e.BinaryHeader(Header::At(kZdata, 0), line);
  // The encoder sets no limit, so it can build one byte more than the decoder takes.
  e.Subpacket(Bytes(kMaxSubpacket + 1, 'x'), kZcrce, line);
  const Decoded d = DecodeAll(line);
  EXPECT_TRUE(d.data.empty());
  // One report for the whole subpacket; what is left of it must not raise further errors.
  EXPECT_EQ(d.bad, 1);
}

// A sender on the far end of the scripted link: it answers what the program sends, as sz
// does, with the file's data from where the receiver asks.
class ScriptedSender {
 public:
  // One file to offer. conversion goes out as the ZFILE flag, and kResume there asks the receiver
  // to continue a file it already has.
  struct File {
    std::string name;
    std::string data;
    std::uint8_t conversion = kBinaryFile;
  };
  ScriptedSender(testing::TestMachine& t, std::vector<File> files) : files_(std::move(files)) {
    encoder_.crc32 = true;
    // The callback keeps this, so the sender has to stay in place while the program runs. Its
    // decoder lives between calls, so a header split over two sends is still put together.
    t.com1().OnSent([this](link::ScriptedLink& link, std::string_view sent) {
      for (char c : sent)
        if (decoder_.Take(static_cast<std::uint8_t>(c)) == Event::kHeader)
          Answer(link, decoder_.header());
    });
  }
  // One byte of the first data pass is changed, as a line's noise would.
  bool spoilFirstPass = false;
  // Positions from all files in the order they were asked for, with no mark between one file and
  // the next.
  std::vector<std::uint32_t> positionsAsked;
  int skipped = 0;

 private:
  void Answer(link::ScriptedLink& link, const Header& h) {
    Bytes out;
    // A ZRINIT means the receiver is ready for a file, so each one moves on to the next; when none
    // is left, ZFIN closes the session.
    if (h.type == kZrinit) {
      if (next_ < files_.size()) {
        const File& f = files_[next_++];
        encoder_.BinaryHeader(Header::Flags(kZfile, f.conversion), out);
        // The name, a NUL, the numbers and a NUL. For 5000 bytes the numbers read "5000 0 100644 0
        // 1 0"; the first is the length.
        Bytes info = Of(f.name);
        info.push_back(0);
        const std::string numbers = std::to_string(f.data.size()) + " 0 100644 0 1 0";
        info.insert(info.end(), numbers.begin(), numbers.end());
        info.push_back(0);
        encoder_.Subpacket(info, kZcrcw, out);
      } else {
        encoder_.HexHeader(Header::At(kZfin, 0), out);
      }
    } else if (h.type == kZrpos) {
      positionsAsked.push_back(h.Position());
      // next_ was moved on when the file was offered, so the current one is just before it. This
      // relies on ZRPOS coming after a ZFILE.
      const std::string& data = files_[next_ - 1].data;
      encoder_.BinaryHeader(Header::At(kZdata, h.Position()), out);
      // From 3000 in a file of 5000 this gives subpackets of 1024 and 976 bytes. ZCRCG keeps the
      // frame open, and the last one gets ZCRCE. They are queued at one go, without waiting for
      // the receiver.
      for (std::size_t at = h.Position(); at < data.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, data.size() - at);
        encoder_.Subpacket(Bytes(data.begin() + at, data.begin() + at + n),
                           at + n == data.size() ? kZcrce : kZcrcg, out);
      }
      // For an empty file, or a position at its end, the loop does not run; an empty subpacket
      // then closes the frame the header opened.
      if (data.size() == h.Position()) encoder_.Subpacket({}, kZcrce, out);
      encoder_.HexHeader(Header::At(kZeof, static_cast<std::uint32_t>(data.size())), out);
      // Even with every data byte escaped, the first subpacket takes little more than 2048 bytes,
      // so offset 3000 lies behind it and the receiver has good data to go on from. Clearing the
      // flag lets the repeat through whole.
      if (spoilFirstPass && out.size() > 3000) {
        out[3000] ^= 0x10;
        spoilFirstPass = false;
      }
    } else if (h.type == kZskip) {
      ++skipped;
      return;  // the receiver sends ZRINIT again for the next file
    } else if (h.type == kZfin) {
      // The receiver has returned the ZFIN; two plain letters, without a frame, end the session.
      out = Of("OO");
    } else {
      return;
    }
    link.Queue(Text(out));
  }

  std::vector<File> files_;
  std::size_t next_ = 0;
  Encoder encoder_;
  Decoder decoder_;
};

class ZmodemReceiveTest : public ::testing::Test {
 protected:
  ZmodemReceiveTest() : cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
    CommSettings(t_.program(), '2');
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time dir_ goes.
  ~ZmodemReceiveTest() override { std::filesystem::current_path(cwd_); }

  std::string Screen() {
    std::string all;
    // Rows are counted from 1.
    for (int row = 1; row <= 25; ++row)
      all += t_.Row(row) + "\n";
    return all;
  }

  testing::TempDir dir_;
  std::filesystem::path cwd_;
  testing::TestMachine t_;
};

TEST_F(ZmodemReceiveTest, ABatchArrivesWholeThroughANoisyLine) {
  const std::string big = testing::BinaryData(20000);
  // The three names test a path that leads out of the directory, an empty file, and a control
  // character together with a colon, both of which are gone from the stored name cd.
  ScriptedSender sender(t_, {{"../up/a.bin", big}, {"empty", ""}, {"c\x01:d", "x"}});
  sender.spoilFirstPass = true;
  t_.RunUntilStalled([&] { ZmodemReceive(t_.program()); });
  EXPECT_FALSE(t_.program().flags.TimeoutFlag) << Screen();
  EXPECT_NE(Screen().find("3 files received OK"), std::string::npos) << Screen();
  // The damaged subpacket was asked for again from the last good byte.
  ASSERT_GE(sender.positionsAsked.size(), 2u);
  EXPECT_EQ(sender.positionsAsked[0], 0u);
  // The sender cuts the data at multiples of 1024, so a receiver that asks from the end of its
  // last good subpacket names such a multiple. Zero would mean that the whole file was asked for
  // again.
  EXPECT_GT(sender.positionsAsked[1], 0u);
  EXPECT_EQ(sender.positionsAsked[1] % 1024, 0u);
  // Names lose their directory part and control characters.
  EXPECT_EQ(testing::ReadFile("a.bin"), big);
  EXPECT_EQ(testing::ReadFile("empty"), "");
  EXPECT_EQ(testing::ReadFile("cd"), "x");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "../up"));
}

TEST_F(ZmodemReceiveTest, AnExistingFileIsKeptUnlessTheSenderAsksToContinueIt) {
  const std::string data = testing::BinaryData(5000);
  testing::WriteFile("kept", "mine");
  testing::WriteFile("part", data.substr(0, 3000));
  testing::WriteFile("whole", "abc");
  // kept comes without kResume and meets a file of that name, part has 3000 of its 5000 bytes
  // here, and whole is complete.
  ScriptedSender sender(t_, {{"kept", data}, {"part", data, kResume}, {"whole", "abc", kResume}});
  t_.RunUntilStalled([&] { ZmodemReceive(t_.program()); });
  EXPECT_EQ(testing::ReadFile("kept"), "mine");
  EXPECT_EQ(testing::ReadFile("kept.1"), data);
  // Continued: only the rest was asked for.
  EXPECT_EQ(testing::ReadFile("part"), data);
  // 0 for kept, which is stored under a new name, and 3000 for part. whole is answered with ZSKIP
  // and asks for no position, so it is not among the two files reported.
  EXPECT_EQ(sender.positionsAsked, (std::vector<std::uint32_t>{0, 3000}));
  // A file here whole already is not sent again.
  EXPECT_EQ(sender.skipped, 1);
  EXPECT_FALSE(t_.program().flags.TimeoutFlag) << Screen();
  EXPECT_NE(Screen().find("2 files received OK"), std::string::npos) << Screen();
}

TEST_F(ZmodemReceiveTest, InHostModeNothingIsContinued) {
  testing::WriteFile("part", "abc");
  // The sender asks to continue a file of which the first three bytes are here, the case that is
  // continued outside host mode.
  ScriptedSender sender(t_, {{"part", "abcdef", kResume}});
  t_.program().flags.HostModeActive = true;
  t_.RunUntilStalled([&] { ZmodemReceive(t_.program()); });
  t_.program().flags.HostModeActive = false;
  EXPECT_EQ(testing::ReadFile("part"), "abc");
  EXPECT_EQ(testing::ReadFile("part.1"), "abcdef");
}

TEST_F(ZmodemReceiveTest, CansFromTheSenderEndItAsAFailure) {
  // Queued before the receive starts, with no scripted sender behind it; eight are more than the
  // five that make a cancel.
  t_.com1().Queue("\x18\x18\x18\x18\x18\x18\x18\x18");
  t_.RunUntilStalled([&] { ZmodemReceive(t_.program()); });
  EXPECT_TRUE(t_.program().flags.TimeoutFlag);
  EXPECT_NE(Screen().find("Transfer canceled by sender."), std::string::npos) << Screen();
}

TEST(ZmodemAutoStart, TheStartOfAZrqinitIsSeenAnywhereInTheStream) {
  testing::TestMachine t;
  Program& p = t.program();
  // Counts how often the start is reported. ZmodemStartSeen gets one character at a time, so the
  // progress of a match has to survive between calls, and also from one text here to the next.
  auto seen = [&p](std::string_view text) {
    int count = 0;
    for (char c : text)
      count += ZmodemStartSeen(p, c);
    return count;
  };
  // The long row of zeros behind the type must not set it off a second time.
  EXPECT_EQ(seen("rz\r**\x18"
                 "B00000000000000\r\n"),
            1);
  // The match has to hold when an extra pad comes first: the last two of the three count.
  EXPECT_EQ(seen("***\x18"
                 "B00"),
            1);
  EXPECT_EQ(seen("**\x18"
                 "B01"),
            0);  // a ZRINIT: the far end receives
  // Near misses: one pad instead of two, no ZDLE, and a binary header in place of the hex one.
  EXPECT_EQ(seen("*\x18"
                 "B00 **B00 **\x18"
                 "A00"),
            0);
  // With the setting off, the same start that was reported above goes unreported.
  p.settings.zmodemAutoStart = false;
  EXPECT_EQ(seen("**\x18"
                 "B00"),
            0);
}

}  // namespace
}  // namespace quorvel
