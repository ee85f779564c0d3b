// Terminal mode in emulation with any received bytes, the whole display: the first byte
// picks a shipped emulation file or tables made of the bytes after it; the rest arrives on
// the line. The program shows it all, or gives a sequence up, and waits for more with the
// cursor inside the screen: never a crash, a hang or a write outside the screen, whatever
// counts, places and regions the sequences ask for. (emulation_receive_fuzzer drives the
// parser alone, much faster.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "forms/emulation_file.h"
#include "fuzz_machine.h"
#include "serial/comm_settings.h"
#include "terminal/terminal_mode.h"

using namespace quorvel;

namespace {

constexpr const char* kShipped[] = {"ansi.emu", "ansi-plain.emu", "vt100.emu", "vt52.emu",
                                    "adm3a.emu"};
constexpr std::uint8_t kPicks = std::size(kShipped) + 1;
constexpr std::size_t kCodes = 127;

testing::TestMachine& Machine() {
  static testing::TestMachine* machine = [] {
    testing::TestMachineOptions options;
    options.stallLimitMs = 10'000;  // more than a sequence waits for its next byte
    options.printer = "/dev/null";
    auto* m = new testing::TestMachine(options);  // lives for the run
    CommSettings(m->program(), '2');
    m->program().startup.DataDirectory = QUORVEL_SOURCE_DIR;
    return m;
  }();
  return *machine;
}

// The tables from the input: a byte per code, bit 0 its presence, the rest its action.
void TablesFrom(EmulationState& e, const std::uint8_t*& data, std::size_t& size) {
  auto fill = [&](std::array<ActionEntry, 128>& table) {
    for (std::size_t code = 1; code <= kCodes && size > 0; ++code, ++data, --size)
      table[code] = {static_cast<std::uint8_t>(*data & 1), static_cast<std::int16_t>(*data >> 1)};
  };
  fill(e.ReceiveTable);
  fill(e.LeadInTable);
  if (size >= 2) {
    e.CursorOffset = data[0];
    e.AttributeGap = static_cast<std::uint8_t>(data[1] & 3);
    e.RowFirst = data[1] & 4;
    data += 2;
    size -= 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  testing::TestMachine& t = Machine();
  Program& p = t.program();
  t.pc().crt.Window(1, 1, 80, 25);
  t.pc().crt.ClrScr();
  p.emulation = EmulationState{};
  p.flags.PrinterOn = false;
  p.flags.EmulationActive = true;
  p.terminal.ScreenSaved = false;
  p.terminal.Parser = EmulationParser{};
  p.terminal.Ansi = AnsiDisplayState{};
  const std::uint8_t pick = *data++ % kPicks;
  --size;
  if (pick < kPicks - 1) {
    t.Type(std::string(kShipped[pick]) + "\r");
    LoadEmulationFile(p);
    fuzz::Require(p.emulation.ReceiveTable[27].present);
  } else {
    TablesFrom(p.emulation, data, size);
  }
  t.com1().Queue(std::string_view(reinterpret_cast<const char*>(data), size));
  t.RunUntilStalled([&p] { TerminalMode(p); });
  pc::Crt& crt = t.pc().crt;
  fuzz::Require(crt.WhereX() >= 1 && crt.WhereX() <= 80 && crt.WhereY() >= 1 && crt.WhereY() <= 25);
  t.machine().ServiceIo();
  t.com1().TakeSent();
  return 0;
}
