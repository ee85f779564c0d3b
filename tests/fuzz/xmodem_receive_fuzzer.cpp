// The XMODEM receive against any sender, in checksum or CRC mode: the input is a list of what
// the sender sends, one item each time the receive says something (its start character, ACK,
// NAK or CAN): raw bytes, a block of 128 or 1024 bytes with a right check (so that the block
// numbers and repeats are reached) or a wrong one, cut short or not, EOT, or CAN CAN; when the
// input is used up, or after 64 answers, the sender goes silent. The receive ends by itself every
// time (no stall), and the file holds whole blocks only: at each ACK, every block acknowledged is
// in it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/xmodem.h"

using namespace quorvel;

namespace {

std::string Block(fuzz::Input& in, bool crc) {
  const auto head = in.ConsumeIntegral<std::uint8_t>();
  const auto number = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t size = head & 1 ? 1024 : 128;
  std::string data = in.ConsumeRandomLengthString(size);
  data.resize(size, '\x1a');
  std::string block;
  block += static_cast<char>(head & 1 ? 0x02 : 0x01);
  block += static_cast<char>(number);
  block += static_cast<char>(head & 2 ? number : number ^ 0xFF);  // a wrong complement
  block += data;
  if (crc) {
    std::uint16_t check = testing::PeerCrc16(data);
    if (head & 4) check ^= 0x0100;  // a wrong CRC
    block += static_cast<char>(check >> 8);
    block += static_cast<char>(check & 0xFF);
  } else {
    block += static_cast<char>(testing::PeerSum(data) + (head & 4 ? 1 : 0));
  }
  if (head & 8) block.resize(block.size() / 2);  // cut off
  return block;
}

std::string NextItem(fuzz::Input& in, bool crc) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeRandomLengthString(64);
    case 1:
      return Block(in, crc);
    case 2:
      return "\x04";
    default:
      return "\x18\x18";
  }
}

// A sender that answers each NAK of a silent line with a stray byte keeps the receive going
// (the line is not silent); after this many answers the sender goes quiet.
constexpr int kMostItems = 64;

std::uint64_t FileSize(const char* name) {
  struct stat st {};
  return stat(name, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing::InTempDir dir;  // the receive file's directory, for the whole run
  // A machine of its own for each input: nothing of one input's line reaches the next.
  testing::TestMachineOptions options;
  options.stallLimitMs = 3'600'000;  // the receive's own time-outs end it long before
  testing::TestMachine t(options);
  Program& p = t.program();
  CommSettings(p, '2');  // 8 data bits
  fuzz::Input in(data, size);
  const bool crc = in.ConsumeBool();
  p.shared.TransferType = crc ? 'C' : 'X';
  fuzz::Require(p.pc.dos.Create("in.bin", p.files.SaveFile) == pc::dos::kOk);
  std::uint64_t acks = 0;
  int items = 0;
  t.com1().OnSent([&](link::ScriptedLink& link, std::string_view sent) {
    for (char c : sent)
      if (c == '\x06') {
        ++acks;
        fuzz::Require(FileSize("in.bin") % 128 == 0);  // no part of a block, at any ACK
      }
    if (in.remaining_bytes() > 0 && ++items <= kMostItems) link.Queue(NextItem(in, crc));
  });
  try {
    XmodemReceive(p);
  } catch (const pc::Stalled&) {
    fuzz::Require(false);  // the receive must end by itself
  }
  t.com1().OnSent(nullptr);
  t.machine().ServiceIo();
  t.com1().TakeSent();
  fuzz::Require(!p.files.SaveFile.IsOpen());
  fuzz::Require(FileSize("in.bin") % 128 == 0);
  fuzz::Require(FileSize("in.bin") <= acks * 1024);
  return 0;
}
