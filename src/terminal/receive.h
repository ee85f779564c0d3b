// The one path by which received characters reach the screen, the printer and the save
// file, with the emulation's actions for control characters and its texts for control keys.
#pragma once

#include <cstdint>

#include "terminal/emulation_actions.h"

namespace quorvel {

struct Program;

void ReceiveAndShow(Program& p, char& ch, std::uint16_t& got);
bool TranslateReceived(Program& p, std::uint8_t c);
void EmulationAction(Program& p, int action);
inline void EmulationAction(Program& p, EmulationActionNumber action) {
  EmulationAction(p, static_cast<int>(action));
}
bool TranslateKey(Program& p, char& key);

// The control sequence after ESC [ (action 20).
void ControlSequence(Program& p);
// One more received byte for a sequence (actions 4, 10 and 20). A sequence whose bytes stop
// coming must not hold the user: Ctrl-A waiting at the keyboard, or three seconds of silence,
// give it up (false), and the Ctrl-A is left for terminal mode to act on.
bool WaitSequenceByte(Program& p, std::uint8_t& b);

constexpr std::uint32_t kSequenceSilenceMs = 3000;

}  // namespace quorvel
