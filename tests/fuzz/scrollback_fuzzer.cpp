// Terminal mode with the scrollback's view opened over what the line brings: bytes below
// 0x80 come from the line, the others are keys of the view (moves, a search and its text,
// closing and opening it again), both taken pass by pass as terminal mode takes them. Never
// a crash or a hang, the ring within its rows, and the live screen shown again at the end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "pc/keyboard.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "terminal/scrollback.h"
#include "terminal/terminal_mode.h"

using namespace quorvel;

namespace {

testing::TestMachine& Machine() {
  static testing::TestMachine* machine = [] {
    testing::TestMachineOptions options;
    options.stallLimitMs = 10'000;
    options.printer = "/dev/null";
    return new testing::TestMachine(options);  // lives for the run, its scrollback too
  }();
  return *machine;
}

void TypeKey(testing::TestMachine& t, std::uint8_t code) {
  constexpr std::uint8_t kScans[] = {pc::scan::kPageUp, pc::scan::kPageDown, pc::scan::kUp,
                                     pc::scan::kDown,   pc::scan::kHome,     pc::scan::kEnd};
  constexpr char kKeys[] = "/nNqQ\r\x1b\x08 aeilnt0123";
  switch (code % 4) {
    case 0:
      t.Type("\x1dS");
      break;
    case 1:
      t.Type("\x1d");
      t.TypeExtended(pc::scan::kPageUp);
      break;
    case 2:
      t.TypeExtended(kScans[code / 4 % sizeof kScans]);
      break;
    default:
      t.Type(std::string(1, kKeys[code / 4 % (sizeof kKeys - 1)]));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testing::TestMachine& t = Machine();
  Program& p = t.program();
  CommSettings(p, '2');
  std::string received;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80)
      received += static_cast<char>(data[i]);
    else
      TypeKey(t, static_cast<std::uint8_t>(data[i] & 0x7F));
  }
  t.com1().Queue(received);
  t.RunUntilStalled([&p] { TerminalMode(p); });
  const ScrollbackRing& ring = p.terminal.Scrollback.Ring;
  fuzz::Require(ring.Size() <= ScrollbackRing::kRows);
  fuzz::Require(!p.terminal.Scrollback.Open && t.machine().memory.DisplayedPage() == 0);
  pc::Crt& crt = t.pc().crt;
  fuzz::Require(crt.WhereX() >= 1 && crt.WhereX() <= 80 && crt.WhereY() >= 1 && crt.WhereY() <= 25);
  // The next run starts at the menu's screen, as terminal mode would be entered again.
  p.terminal.ScreenSaved = false;
  while (t.machine().keyboard.Available())
    t.machine().keyboard.Take();
  t.machine().ServiceIo();
  t.com1().TakeSent();
  return 0;
}
