// An emulation file of any bytes, read into the tables. It loads, or stops with a message,
// never a crash, a hang or an entry outside a table; every key text that is in force holds
// one to six characters. The tables it made then take the same bytes as received ones,
// straight into the emulation's parser: whatever a file says, the parser can be given up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "forms/emulation_file.h"
#include "fuzz_machine.h"
#include "pc/dos.h"
#include "support/temp_dir.h"
#include "terminal/emulation_parser.h"

using namespace quorvel;

namespace {

// One file for the whole run, in a directory of its own, which is also the current one: a
// file that turns the printer on (139 17) prints there, not into the tree.
const std::string& EmulationFilePath() {
  static const testing::InTempDir dir;
  static const std::string path = dir / "fuzz.emu";
  return path;
}

template <typename Table>
void RequireNothingAtZero(const Table& table) {
  fuzz::Require(!table[0].present);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = EmulationFilePath();
  Program& p = fuzz::FreshProgram();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  p.emulation = EmulationState{};
  p.terminal.Parser = EmulationParser{};
  p.flags.PrinterOn = false;
  pc::Keyboard& keyboard = fuzz::Machine().machine().keyboard;
  // A key for every message the file can give, and one more for the name's prompt.
  keyboard.PushText("fuzz.emu\r");
  keyboard.PushText(std::string(size + 1, 'x'));
  pc::DosFile file;
  fuzz::Require(p.pc.dos.OpenRead(path, file) == pc::dos::kOk);
  ReadEmulationCommands(p, file);
  file.Close();
  while (keyboard.Take()) {
  }
  const EmulationState& e = p.emulation;
  RequireNothingAtZero(e.ReceiveTable);
  RequireNothingAtZero(e.LeadInTable);
  RequireNothingAtZero(e.ControlKeyTable);
  RequireNothingAtZero(e.ExtendedKeyTable);
  for (const KeyTextEntry& entry : e.ControlKeyTable)
    fuzz::Require(!entry.present || (entry.text.Length() >= 1 && entry.text.Length() <= 6));
  for (const KeyTextEntry& entry : e.ExtendedKeyTable)
    fuzz::Require(!entry.present || (entry.text.Length() >= 1 && entry.text.Length() <= 6));
  fuzz::Machine().machine().ServiceIo();
  fuzz::Machine().com1().TakeSent();  // what actions 19 and 23 sent
  EmulationParser parser;
  for (std::size_t i = 0; i < size; ++i)
    parser.Push(data[i], e);
  parser.GiveUp();
  fuzz::Require(!parser.Pending());
  return 0;
}
