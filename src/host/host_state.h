// The state shared by the remote line input, the auto-dial and host mode.
#pragma once

#include <optional>
#include <string>

#include "base/text.h"

namespace quorvel {

struct HostState {
  bool RemoteInputAborted = false;
  bool NoEcho = false;
  // What the caller types goes nowhere but into the line: not on the local screen, not into
  // a capture file or the printer (the caller's log-in answer holds a password).
  bool HideCallerInput = false;
  // A call whose carrier was on at the answer: it is over the moment the carrier drops.
  // CallGone says so once seen (the line is hung up at once), and every wait of the call,
  // a transfer's, a command's or a menu read's, ends on it.
  bool CallWatched = false;
  bool CallGone = false;
  BoundedText<4> HostPortName = "COM1";
  std::string SavedDirectory;     // where host mode started; every call starts there again
  BoundedText<5> EndingTime;      // HH:MM, empty for none
  bool ExecuteForCallers = true;  // E at the remote main menu, from the settings
  int FailedCallsInRow = 0;       // calls that ended without a log-in, since the last that did
  bool LogFailureReported = false;
};

}  // namespace quorvel
