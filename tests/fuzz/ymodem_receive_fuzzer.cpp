// The YMODEM receive against any sender: the input is a list of what the sender sends, one
// item each time the receive says something (its 'C', ACK or NAK): raw bytes, a block with a
// right CRC (so that block 0's fields and the block numbers are reached) or a wrong one, EOT,
// or CAN CAN. The receive ends by itself every time, and makes nothing but ordinary files in
// its own directory, each named without a directory part or a control character.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "transfer/crc.h"
#include "transfer/ymodem.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

testing::TestMachine& Machine() {
  static testing::TestMachine* machine = [] {
    // The receive's directory, emptied after every input.
    static char dir[] = "/tmp/ymodem-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) std::abort();
    std::atexit([] { rmdir(dir); });
    testing::TestMachineOptions options;
    options.stallLimitMs = 600'000;               // the receive's own time-outs end it first
    auto* m = new testing::TestMachine(options);  // lives for the run
    CommSettings(m->program(), '2');
    return m;
  }();
  return *machine;
}

std::string Block(fuzz::Input& in) {
  const auto head = in.ConsumeIntegral<std::uint8_t>();
  const auto number = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t size = head & 1 ? 1024 : 128;
  std::string data = in.ConsumeRandomLengthString(size);
  data.resize(size, '\0');
  std::string block;
  block += static_cast<char>(head & 1 ? 0x02 : 0x01);
  block += static_cast<char>(number);
  block += static_cast<char>(head & 2 ? number : number ^ 0xFF);  // a wrong complement
  block += data;
  std::string check = data + std::string(2, '\0');
  std::uint16_t crc =
      BlockCrc(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()));
  if (head & 4) crc ^= 0x0100;  // a wrong CRC
  block += static_cast<char>(crc >> 8);
  block += static_cast<char>(crc & 0xFF);
  if (head & 8) block.resize(block.size() / 2);  // cut off
  return block;
}

std::string NextItem(fuzz::Input& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeRandomLengthString(64);
    case 1:
      return Block(in);
    case 2:
      return "\x04";
    default:
      return "\x18\x18";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::TestMachine& t = Machine();
  Program& p = t.program();
  t.pc().crt.Window(1, 1, 80, 25);
  t.pc().crt.ClrScr();
  p.flags.TimeoutFlag = false;
  fuzz::Input in(data, size);
  t.com1().OnSent([&in](link::ScriptedLink& link, std::string_view) {
    if (in.remaining_bytes() > 0) link.Queue(NextItem(in));
  });
  t.RunUntilStalled([&p] { YmodemReceive(p); });
  t.com1().OnSent(nullptr);
  t.machine().ServiceIo();
  t.com1().TakeSent();
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    fuzz::Require(entry.is_regular_file() && !entry.is_symlink());
    for (char c : entry.path().filename().string())
      fuzz::Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '\\');
    fs::remove(entry.path());
  }
  return 0;
}
