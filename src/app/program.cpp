#include "app/program.h"

#include "app/system.h"
#include "serial/driver.h"

namespace quorvel {

Program::Program(pc::Pc& machinePc, std::vector<std::string> words)
    : pc(machinePc), commandLineWords(std::move(words)) {
  serial.ReceiveInterruptAddress =
      pc.machine.AddInterruptRoutine([this] { ReceiveInterrupt(*this); });
  SetPortAddresses(*this);
  // Checked by main before the screen is taken; a value it refused never gets here.
  std::string ignored;
  const Text eightBit = GetEnvValue(*this, quorvel::terminal::kEightBitVariable);
  terminal.EightBitText =
      quorvel::terminal::ReadEightBitSetting(std::string(eightBit.View()).c_str(), ignored)
          .value_or(false);
}

}  // namespace quorvel
