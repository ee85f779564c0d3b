#include "link/fault_link.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/xmodem.h"

namespace quorvel {
namespace {

using link::FaultLink;
using link::FaultRates;
using testing::BinaryData;
using testing::InTempDir;
using testing::Padded;
using testing::ReceiverPeer;
using testing::SenderPeer;
using testing::XmodemMachine;

struct Spoiled {
  FaultLink* link = nullptr;
  XmodemMachine::Wrap Wrap(std::uint32_t seed, FaultRates toProgram, FaultRates fromProgram) {
    return [this, seed, toProgram, fromProgram](std::unique_ptr<pc::Link> inner, pc::Clock& clock) {
      auto faulty =
          std::make_unique<FaultLink>(std::move(inner), clock, seed, toProgram, fromProgram);
      link = faulty.get();
      return faulty;
    };
  }
};

TEST(FaultLink, SpoilsAsToldAndKeepsTheOrder) {
  struct Case {
    const char* name;
    FaultRates rates;
  };
  const Case cases[] = {
      {"clean", {}},
      {"drops", {.drop = 0.1}},
      {"bit flips", {.corrupt = 0.1}},
      {"duplicates", {.duplicate = 0.1}},
      {"delays", {.delay = 0.05, .maxDelayMs = 3000}},
  };
  const std::string data = BinaryData(4000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::VirtualClock clock;
    auto inner = std::make_unique<testing::PeerLink>(clock);
    testing::PeerLink* peer = inner.get();
    FaultLink faulty(std::move(inner), clock, 42, c.rates, {});
    peer->Send(data);
    std::string got;
    for (int step = 0; step < 10'000 && got.size() < data.size() * 2; ++step) {
      std::uint8_t buffer[64];
      const std::size_t n = faulty.Read(buffer, sizeof buffer);
      got.append(reinterpret_cast<const char*>(buffer), n);
      if (n == 0) clock.Advance(100);
      if (n == 0 && faulty.TimerMs() < 0) break;
    }
    const auto& counts = faulty.ToProgramFaults();
    EXPECT_EQ(got.size(), data.size() - counts.dropped + counts.duplicated);
    if (c.rates.drop + c.rates.corrupt + c.rates.duplicate + c.rates.delay == 0) {
      EXPECT_TRUE(got == data) << "a clean line changes nothing";
      EXPECT_EQ(counts.Total(), 0);
    } else {
      EXPECT_GT(counts.Total(), 0);
    }
    if (c.rates.delay > 0) {
      EXPECT_TRUE(got == data) << "held back, not reordered";
    }
  }
}

// Over a bad line every transfer either delivers the exact file and says so, or fails with a
// message and TimeoutFlag; a file is never reported as sent or received when it was not, and
// no block that the line changed is ever kept.
//
// What the block checks cannot see is kept off the line. An 8-bit sum misses some pairs of
// errors in one block (two flips of bit 7 cancel), so in checksum mode the faults are kept a
// block apart; and a byte inserted into a block moves a data byte into the checksum's place,
// which the sum passes once in 256 times, so checksum mode gets no doubled bytes (the CRC
// passes such a block once in 65536 times). Delays stay short of the
// 10-second reply wait: a stream held back longer makes the sender repeat a block whose
// first copy still arrives, and the second ACK, which no XMODEM sender can tell from the
// next one (an ACK names no block), may then answer a block the receiver rejected. A line
// that doubles a reply byte does the same at once, so replies are spoiled in every way but
// that one.
TEST(XmodemOverABadLine, ExactFileOrAReportedFailure) {
  struct Line {
    const char* name;
    FaultRates rates;
    bool mostlyDelivered;
  };
  const Line lines[] = {
      {"noisy",
       {.drop = 0.0005,
        .corrupt = 0.0005,
        .duplicate = 0.0005,
        .delay = 0.0005,
        .maxDelayMs = 4'000},
       true},
      {"terrible",
       {.drop = 0.002, .corrupt = 0.002, .duplicate = 0.002, .delay = 0.002, .maxDelayMs = 4'000},
       false},
  };
  const std::string data = BinaryData(20 * 128 + 77);
  const char* failures[] = {"Timeout",
                            "Error count exceeded",
                            "File transfer canceled by receiver",
                            "End Of File marker not acknowledged",
                            "Transfer cancel by sender.",
                            "No data for 100 seconds. Aborting"};
  for (const Line& line : lines) {
    std::map<std::string, int> outcomes;
    int succeeded = 0;
    int failed = 0;
    int faults = 0;
    for (bool programSends : {true, false}) {
      for (char type : {'C', 'X'}) {
        FaultRates rates = line.rates;
        if (type == 'X') {
          rates.gap = 140;
          rates.duplicate = 0;
        }
        for (std::uint32_t seed = 1; seed <= 40; ++seed) {
          SCOPED_TRACE(std::string(line.name) + (programSends ? " send" : " receive") + ", type " +
                       type + ", seed " + std::to_string(seed));
          InTempDir here;
          Spoiled spoiled;
          // Only the blocks are doubled, never a reply: see above.
          FaultRates replies = rates;
          replies.duplicate = 0;
          XmodemMachine mm(programSends ? spoiled.Wrap(seed, replies, rates)
                                        : spoiled.Wrap(seed, rates, replies));
          Program& pp = mm.program();
          pp.shared.TransferType = type;
          bool reportedOk = false;
          std::string delivered;
          std::string expected;
          if (programSends) {
            here.Write("out.bin", data);
            ReceiverPeer peer(mm.peer(), type == 'C' ? 'C' : 0x15);
            XmodemSend(pp, "out.bin");
            pp.pc.crt.Delay(3'000);  // the last EOT reaches the receiver, which answers it
            reportedOk = mm.ScreenHas("File sent OK");
            delivered = peer.Data();
            expected = Padded(data, '\0');
            if (reportedOk) {
              EXPECT_TRUE(peer.Finished());
            }
          } else {
            SenderPeer peer(mm.peer(), data);
            ASSERT_EQ(pp.pc.dos.Create("in.bin", pp.files.SaveFile), 0);
            XmodemReceive(pp);
            mm.machine().ServiceIo();
            reportedOk = mm.ScreenHas("End of file marker received.");
            delivered = here.Read("in.bin");
            expected = Padded(data, 0x1A);
          }
          faults +=
              spoiled.link->ToProgramFaults().Total() + spoiled.link->FromProgramFaults().Total();
          EXPECT_EQ(pp.flags.TimeoutFlag, !reportedOk) << mm.Screen();
          std::string outcome = "delivered";
          if (reportedOk) {
            ++succeeded;
            EXPECT_EQ(delivered.size(), expected.size());
          } else {
            ++failed;
            outcome = "?";
            for (const char* f : failures)
              if (outcome == "?" && mm.ScreenHas(f)) outcome = f;
            EXPECT_NE(outcome, "?") << mm.Screen();
            EXPECT_LE(delivered.size(), expected.size());
          }
          ++outcomes[std::string(programSends ? "send " : "receive ") + type + ": " + outcome];
          // Compared block by block, so that a failure names the block and not 3 KiB of bytes.
          for (std::size_t at = 0; at < delivered.size() && at < expected.size(); at += 128) {
            EXPECT_TRUE(delivered.compare(at, 128, expected, at, 128) == 0)
                << "block " << at / 128 + 1 << " is not the file's";
          }
        }
      }
    }
    EXPECT_GT(faults, 200) << line.name << ": the line was bad enough to matter";
    if (line.mostlyDelivered) {
      EXPECT_GT(succeeded, 5 * failed) << line.name;
    }
    std::printf("%s line: %d delivered, %d reported failures, %d faults\n", line.name, succeeded,
                failed, faults);
    for (const auto& [text, n] : outcomes)
      std::printf("  %3d x %s\n", n, text.c_str());
  }
}

}  // namespace
}  // namespace quorvel
