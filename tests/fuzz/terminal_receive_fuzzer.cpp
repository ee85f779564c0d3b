// Terminal mode without emulation on any bytes from the line, with the capture and the
// printer on and 7 or 8 data bits, the hex view and the timestamps on or off: every byte goes
// through the one path from the line to the screen, the capture file and the printer. Never a
// crash or a hang, the cursor stays on the screen, and the capture holds no more than came in
// (with a stamp of 13 characters before a line).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/capture.h"
#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "terminal/terminal_mode.h"

using namespace quorvel;

namespace {

testing::TestMachine& Machine() {
  static testing::TestMachine* machine = [] {
    static const testing::InTempDir dir;  // the capture file, for the whole run
    testing::TestMachineOptions options;
    options.stallLimitMs = 10'000;
    options.printer = "/dev/null";
    return new testing::TestMachine(options);  // lives for the run
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  testing::TestMachine& t = Machine();
  Program& p = t.program();
  t.pc().crt.Window(1, 1, 80, 25);
  t.pc().crt.ClrScr();
  const std::uint8_t first = *data++;
  --size;
  CommSettings(p, first & 1 ? '2' : '1');  // 8 data bits, or 7
  p.flags.EmulationActive = false;
  p.flags.PrinterOn = (first & 2) != 0;
  p.flags.ViewFlag = (first & 4) != 0;
  p.terminal.Hex = {};
  p.terminal.Hex.on = (first & 8) != 0;
  p.terminal.Stamps = (first & 16) != 0;
  p.settings.captureTimestamps = (first & 32) != 0;
  OpenSaveFile(p, "cap.txt");
  t.com1().Queue(std::string_view(reinterpret_cast<const char*>(data), size));
  t.RunUntilStalled([&p] { TerminalMode(p); });
  pc::Crt& crt = t.pc().crt;
  fuzz::Require(crt.WhereX() >= 1 && crt.WhereX() <= 80 && crt.WhereY() >= 1 && crt.WhereY() <= 25);
  CloseSaveFile(p);
  struct stat st {};
  const std::size_t stamps = p.settings.captureTimestamps ? 13 * (size + 1) : 0;
  fuzz::Require(stat("cap.txt", &st) == 0 &&
                static_cast<std::size_t>(st.st_size) <= 2 * size + 2 + stamps);
  t.machine().ServiceIo();
  t.com1().TakeSent();
  return 0;
}
