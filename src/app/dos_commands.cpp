#include "app/dos_commands.h"

#include "app/program.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"

namespace quorvel {

BoundedText<128> CommandTail(const Program& p, std::string_view text) {
  BoundedText<128> tail = " /c ";
  tail += text;
  if (p.flags.HostModeActive) {
    BoundedText<128> hosted = "/c command < ";
    hosted += p.host.HostPortName;
    hosted += " > ";
    hosted += p.host.HostPortName;
    hosted += " ";
    hosted += tail;
    return hosted;
  }
  return tail;
}

bool RunDosCommand(Program& p, std::string_view text, bool pauseAfter) {
  ReleasePort(p);
  const BoundedText<128> tail = CommandTail(p, text.substr(0, 128));
  const bool handedOver = p.pc.interpreter.Execute(p.startup.Comspec, tail, pauseAfter);
  CommSettings(p, '0');
  return handedOver;
}

}  // namespace quorvel
