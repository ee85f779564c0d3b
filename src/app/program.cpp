#include "app/program.h"

#include "serial/driver.h"

namespace quorvel {

Program::Program(pc::Pc& machinePc, std::vector<std::string> words)
    : pc(machinePc), commandLineWords(std::move(words)) {
  serial.ReceiveInterruptAddress =
      pc.machine.AddInterruptRoutine([this] { ReceiveInterrupt(*this); });
  SetPortAddresses(*this);
}

}  // namespace quorvel
