#include "host/auto_dial.h"

#include <algorithm>

#include "app/console.h"
#include "app/program.h"
#include "app/system.h"
#include "host/remote_input.h"
#include "serial/driver.h"
#include "terminal/poll.h"

namespace quorvel {
namespace {

constexpr double kRetrySeconds = 60;
constexpr double kReplyTimeout = 3;

// One attempt: true when a reply held CONNECT; aborted is set when the operator stopped it.
bool DialAttempt(Program& p, const Text& command, bool& aborted) {
  ModemReset(p);
  p.pc.crt.Delay(500);
  // RemoteLineInput shows received characters only while this is off; AutoDial puts the old value
  // back.
  p.flags.ViewFlag = false;
  SendText(p, true, command);
  ElapsedSeconds(p, true);
  const double dialTime = DialTime(command);
  Text reply;
  do {
    // Reads in slices of about 3 seconds, so an attempt can overrun its dial time by one slice.
    RemoteLineInput(p, kReplyTimeout, reply);
    if (p.host.RemoteInputAborted) {
      aborted = true;
      return false;
    }
    if (reply.Pos("CONNECT") != 0) return true;
  } while (ElapsedSeconds(p, false) <= dialTime);
  return false;
}

}  // namespace

double DialTime(std::string_view command) {
  // ATDT9,5551234 has 13 characters and one comma: 13 + 4 + 3 = 20 seconds.
  return static_cast<double>(command.size()) + 4 +
         3.0 * static_cast<double>(std::count(command.begin(), command.end(), ','));
}

void AutoDial(Program& p) {
  const bool viewFlag = p.flags.ViewFlag;
  pc::Crt& crt = p.pc.crt;
  if (p.flags.DisplayOn) {
    crt.ClrScr();
    crt.Write("Enter Modem Command : ");
  }
  Text command;
  ReadAnswerLine(p, command);
  for (;;) {
    bool aborted = false;
    if (DialAttempt(p, command, aborted) || aborted) break;
    ModemReset(p);
    crt.Write("\r\n\n    No Carrier Detected ");
    crt.WriteLn();
    crt.WriteLn("    Going to retry every minute ");
    crt.WriteLn("... Ctrl A to Stop Auto-retry .... ");
    ElapsedSeconds(p, true);
    bool stopped = false;
    while (ElapsedSeconds(p, false) < kRetrySeconds) {
      if (Poll(p)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
  }
  p.flags.ViewFlag = viewFlag;
}

void ModemReset(Program& p) {
  SetDtr(p, false);
  p.pc.crt.Delay(160);
  SetDtr(p, true);
  if (p.flags.HostModeActive) return;
  const bool viewFlag = p.flags.ViewFlag;
  p.flags.ViewFlag = false;
  p.host.NoEcho = true;
  p.pc.crt.Delay(240);
  SendText(p, true, "ATZ");
  ElapsedSeconds(p, true);
  Text scratch;
  do
    RemoteLineInput(p, 1, scratch);
  while (ElapsedSeconds(p, false) < 2);
  p.flags.ViewFlag = viewFlag;
}

}  // namespace quorvel
