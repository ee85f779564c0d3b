/*
 * Decides what a lost carrier or a pressed key does to a long operation; Poll in the header asks
 * about the carrier first, then the keyboard.
 */
#include "terminal/poll.h"

#include "app/program.h"
#include "app/startup.h"
#include "base/control_codes.h"
#include "serial/driver.h"
#include "terminal/terminal_mode.h"

namespace quorvel {

bool HostCallGone(Program& p) {
  HostState& h = p.host;
  // CallGone latches: once it is set, the carrier is not read again here, and DTR is dropped a
  // single time.
  if (!h.CallGone && !CarrierDetect(p)) {
    h.CallGone = true;
    SetDtr(p, false);
  }
  return h.CallGone;
}

bool HandlePolledKey(Program& p) {
  pc::Crt& crt = p.pc.crt;
  bool abort = false;
  const char k = crt.ReadKey();
  if (k == kCtrlT) TerminalMode(p);
  if (k == kCtrlA || k == kCtrlT) abort = true;
  // The operator stops a script run wherever it is waiting: the run ends, not just the wait.
  if (abort && p.script.ActiveRun) p.script.RunAborted = true;
  if (k == kCtrlC) ShutDown(p);
  if (p.flags.HostModeActive && k != kCtrlA) {
    SendText(p, true, "\r\n\aMessage from operator ....");
    crt.Write("\r\nEnter message : ");
    char key;
    do {
      key = crt.ReadKey();
      crt.Write(key);
      SendByte(p, static_cast<std::uint8_t>(key));
    } while (key != '\r');
    // The loop has already sent the CR that ended it, so this completes the CR LF.
    SendByte(p, '\n');
    p.terminal.OperatorMessageSent = true;
  }
  return abort;
}

}  // namespace quorvel
