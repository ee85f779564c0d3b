// The one path by which received characters reach the screen, the printer and the save
// file. With emulation on, each byte goes through the emulation's push parser first
// (emulation_parser.h) and the display applies what comes out (emulation_display.cpp); keys
// go through the emulation's texts for control and extended keys.
#pragma once

#include <cstdint>

#include "terminal/emulation_actions.h"

namespace quorvel {

struct Program;
struct EmulationStep;

void ReceiveAndShow(Program& p, char& ch, std::uint16_t& got);
// Action n at once, as an emulation file's 139 asks: an action that takes more bytes waits
// for them on the line as a received sequence does.
void EmulationAction(Program& p, int action);
inline void EmulationAction(Program& p, EmulationActionNumber action) {
  EmulationAction(p, static_cast<int>(action));
}
// scanCodeRead: an extended key's scan code, read already (-1: read it from the keyboard).
bool TranslateKey(Program& p, char& key, int scanCodeRead = -1);

// What a step of the parser makes the screen, the printer and the line do.
void ApplyEmulationStep(Program& p, const EmulationStep& step);
// A character on the screen as received text is shown: with AutoWrap off the last column is
// overwritten rather than wrapped.
void ShowOnScreen(Program& p, char ch);

// One more received byte for a sequence (actions 4, 10, 20, 24 and 31). A sequence whose
// bytes stop coming must not hold the user: Ctrl-A waiting at the keyboard, or three seconds
// of silence, give it up (false), and the Ctrl-A is left for terminal mode to act on.
bool WaitSequenceByte(Program& p, std::uint8_t& b);

constexpr std::uint32_t kSequenceSilenceMs = 3000;

}  // namespace quorvel
