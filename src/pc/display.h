// How the text screen reaches the user: the front end draws screen memory; tests read it.
#pragma once

#include <cstdint>
#include <string>

#include "pc/memory.h"

namespace quorvel::pc {

struct CursorState {
  int column = 0;  // 0-based, on the whole screen
  int row = 0;
  bool visible = true;
};

class Display {
 public:
  virtual ~Display() = default;
  // Draws what changed since the last call; false when nothing had. Main thread only.
  virtual bool Draw(const Memory& memory, const CursorState& cursor, std::uint8_t cgaMode) = 0;
  virtual void Bell() = 0;
  // Hands the user's terminal to another program and takes it back afterwards.
  virtual void Suspend() {}
  virtual void Resume() {}
  // A line of the machine's own for the user at once (a device that went away, a TCP peer
  // that closed): shown over the message line for a few seconds; screen memory is not
  // touched, so the program's screens stay as they are. Main thread only.
  virtual void Notice(const std::string& /*text*/) {}
};

// Something besides the links that the waits poll: standard input with its key
// decoder, the signal pipe.
class IoSource {
 public:
  virtual ~IoSource() = default;
  virtual int Fd() const = 0;
  virtual void OnReadable() = 0;
  // Milliseconds until OnTimer is wanted, or -1.
  virtual int TimerMs() const { return -1; }
  virtual void OnTimer() {}
  // While another program has the user's terminal, a source that reads it steps aside.
  virtual bool ReadsTerminal() const { return true; }
};

}  // namespace quorvel::pc
