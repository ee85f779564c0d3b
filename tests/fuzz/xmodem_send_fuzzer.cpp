// The XMODEM send against any receiver: a file of a few blocks goes out, and the input is
// what the receiver answers, one item each time the send says something (a block, EOT or
// CAN): its start character ('C' or NAK), ACK, NAK, CAN, CAN CAN, raw bytes, or silence for
// a while. The send ends by itself every time (no stall), every block it sends is whole and
// checked right (computed here, not by the program), and the blocks come in order: each is
// the one after the last, or that one again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "support/binary_data.h"
#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/xmodem.h"

using namespace quorvel;

namespace {

// The file to send, in a directory of its own for the whole run.
void MakeFileToSend() {
  static const testing::InTempDir dir;
  static const bool written = [] {
    dir.Write("out.bin", testing::BinaryData(5 * 128 + 17));
    return true;
  }();
  (void)written;
}

std::string NextItem(fuzz::Input& in, testing::TestMachine& t) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return "C";
    case 1:
      return "\x15";
    case 2:
    case 3:
      return "\x06";
    case 4:
      return "\x18";
    case 5:
      return "\x18\x18";
    case 6:
      t.clock().Advance(in.ConsumeIntegralInRange<std::uint32_t>(0, 70'000));  // silence
      return "";
    default:
      return in.ConsumeRandomLengthString(16);
  }
}

// The blocks in what the program sent, checked as a receiver checks them.
class BlockChecker {
 public:
  void Take(std::string_view bytes) {
    for (char c : bytes) {
      if (pending_.empty() && c != '\x01' && c != '\x02') continue;  // EOT, CAN between blocks
      pending_ += c;
      const std::size_t data = pending_[0] == '\x02' ? 1024 : 128;
      if (pending_.size() == 3 + data + 1 && !crc_) Check(data);
      if (pending_.size() == 3 + data + 2 && crc_) Check(data);
    }
  }
  void Crc(bool crc) { crc_ = crc; }

 private:
  void Check(std::size_t data) {
    const auto number = static_cast<std::uint8_t>(pending_[1]);
    fuzz::Require(static_cast<std::uint8_t>(pending_[2]) == (number ^ 0xFF));
    const std::string_view body = std::string_view(pending_).substr(3, data);
    if (crc_) {
      const std::uint16_t check = testing::PeerCrc16(body);
      fuzz::Require(static_cast<std::uint8_t>(pending_[3 + data]) == check >> 8);
      fuzz::Require(static_cast<std::uint8_t>(pending_[4 + data]) == (check & 0xFF));
    } else {
      fuzz::Require(static_cast<std::uint8_t>(pending_[3 + data]) == testing::PeerSum(body));
    }
    fuzz::Require(number == static_cast<std::uint8_t>(last_ + 1) || (seen_ && number == last_));
    last_ = number;
    seen_ = true;
    pending_.clear();
  }
  std::string pending_;
  bool crc_ = true;
  std::uint8_t last_ = 0;
  bool seen_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MakeFileToSend();
  // A machine of its own for each input: nothing of one input's line reaches the next.
  testing::TestMachineOptions options;
  options.stallLimitMs = 3'600'000;  // the send's own time-outs end it long before
  testing::TestMachine t(options);
  Program& p = t.program();
  CommSettings(p, '2');  // 8 data bits
  t.com1().TakeSent();
  fuzz::Input in(data, size);
  p.shared.TransferType = in.ConsumeBool() ? 'C' : 'X';
  // The receiver's first word comes before the send says anything, and sets the block check:
  // CRC only when both ends want it.
  const std::string opening = in.ConsumeBool() ? "C" : "\x15";
  BlockChecker checker;
  checker.Crc(opening == "C" && p.shared.TransferType == 'C');
  t.com1().OnSent([&](link::ScriptedLink& link, std::string_view sent) {
    checker.Take(sent);
    if (in.remaining_bytes() > 0) link.Queue(NextItem(in, t));
  });
  t.com1().Queue(opening);
  try {
    XmodemSend(p, "out.bin");
  } catch (const pc::Stalled&) {
    fuzz::Require(false);  // the send must end by itself
  }
  t.com1().OnSent(nullptr);
  t.machine().ServiceIo();
  t.com1().TakeSent();  // seen already, as it went out
  return 0;
}
