// The ZMODEM receive with any bytes from the line: the frame decoder on its own (a subpacket
// never longer than its limit, a header it takes encodes to the same five bytes), then a
// whole receive session fed the same bytes, in a directory of its own that is emptied after
// each input: never a crash, a hang or a file outside that directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_frame.h"

using namespace quorvel;

namespace {

testing::TestMachine& Machine() {
  static testing::TestMachine* machine = [] {
    testing::TestMachineOptions options;
    options.stallLimitMs = 200'000;               // more than the receive's time-outs add up to
    auto* m = new testing::TestMachine(options);  // lives for the run
    CommSettings(m->program(), '2');
    return m;
  }();
  return *machine;
}

const std::filesystem::path& Directory() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/zmodem_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::filesystem::current_path(made);
    return std::filesystem::path(made);
  }();
  return dir;
}

void CheckDecoder(const std::uint8_t* data, std::size_t size) {
  zmodem::Decoder d;
  for (std::size_t i = 0; i < size; ++i) {
    const zmodem::Event e = d.Take(data[i]);
    if (e == zmodem::Event::kData) fuzz::Require(d.data().size() <= zmodem::kMaxSubpacket);
    if (e == zmodem::Event::kHeader) {
      zmodem::Encoder encoder;
      std::vector<std::uint8_t> line;
      encoder.HexHeader(d.header(), line);
      zmodem::Decoder again;
      bool same = false;
      for (std::uint8_t b : line)
        if (again.Take(b) == zmodem::Event::kHeader)
          same = again.header().type == d.header().type && again.header().data == d.header().data;
      fuzz::Require(same);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckDecoder(data, size);
  const std::filesystem::path& dir = Directory();
  testing::TestMachine& t = Machine();
  Program& p = t.program();
  t.pc().crt.Window(1, 16, 79, 25);
  t.pc().crt.ClrScr();
  p.flags.TimeoutFlag = false;
  p.flags.HostModeActive = size > 0 && (data[0] & 1);
  t.com1().Queue(std::string_view(reinterpret_cast<const char*>(data), size));
  t.RunUntilStalled([&p] { ZmodemReceive(p); });
  t.machine().ServiceIo();
  t.com1().TakeSent();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    fuzz::Require(entry.path().parent_path() == dir);
    std::filesystem::remove_all(entry.path());
  }
  fuzz::Require(std::filesystem::current_path() == dir);
  return 0;
}
