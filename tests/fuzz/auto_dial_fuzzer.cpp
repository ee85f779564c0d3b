// The auto-dial against any modem: the input is the dial command (one line) and then what the
// modem answers, one piece each time the program sends it something (ATZ, the dial command),
// with time passing between pieces. The dial ends at a reply holding CONNECT or at the
// operator's Ctrl-A, pressed whenever the program sends once the input is used up: never a
// crash, a hang or a line over 255 characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "host/auto_dial.h"
#include "serial/comm_settings.h"

using namespace quorvel;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A machine of its own for each input: nothing of one input's line or keys reaches the next.
  // The machine counts waits that nothing ends, from the last byte or key on: a dial whose
  // modem says nothing retries every minute, and every attempt waits for replies (up to
  // 164 s for a command of commas), as long as the input gives the program something to
  // send. Each send takes at least a byte of it, and between two sends lie at most 170 s:
  // past that bound, nothing would end the wait.
  testing::TestMachineOptions options;
  options.stallLimitMs = (size + 2) * std::uint64_t{170'000};
  testing::TestMachine t(options);
  Program& p = t.program();
  CommSettings(p, '2');
  t.com1().TakeSent();
  fuzz::Input in(data, size);
  std::string command = in.ConsumeRandomLengthString(40);
  for (char& c : command)
    if (c == '\r' || c == '\n') c = ' ';
  t.Type(command + "\r");
  t.com1().OnSent([&](link::ScriptedLink& link, std::string_view) {
    if (in.remaining_bytes() > 0) {
      t.clock().Advance(in.ConsumeIntegralInRange<std::uint32_t>(0, 5'000));
      link.Queue(in.ConsumeRandomLengthString(300));
    } else if (!t.machine().keyboard.Available()) {
      t.Type("\x01");  // the operator stops the retries (a reply's wait may take one first)
    }
  });
  try {
    AutoDial(p);
  } catch (const pc::Stalled&) {
    fuzz::Require(false);  // the dial must end at CONNECT or at the operator's Ctrl-A
  }
  t.com1().OnSent(nullptr);
  fuzz::Require(p.console.CurrentLine.Length() <= Text::MaxLength());
  return 0;
}
