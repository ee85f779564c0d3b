// The state shared by the remote line input, the auto-dial and host mode.
#pragma once

#include <string>

#include "base/text.h"

namespace quorvel {

struct HostState {
  bool RemoteInputAborted = false;
  bool NoEcho = false;
  // What the caller types goes nowhere but into the line: not on the local screen, not into
  // a capture file or the printer (the caller's log-in answer holds a password).
  bool HideCallerInput = false;
  BoundedText<4> HostPortName = "COM1";
  std::string SavedDirectory;  // where host mode started; every call starts there again
  BoundedText<5> EndingTime;   // HH:MM, empty for none
};

}  // namespace quorvel
