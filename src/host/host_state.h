// The state shared by the remote line input, the auto-dial and host mode.
#pragma once

#include "base/text.h"

namespace quorvel {

struct HostState {
  bool RemoteInputAborted = false;
  bool NoEcho = false;
  BoundedText<4> HostPortName = "COM1";
};

}  // namespace quorvel
