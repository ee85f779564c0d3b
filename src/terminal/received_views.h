// Two other ways of showing what is received in terminal mode: the hex view (Ctrl-] X), the
// bytes as they came, 16 a row as pairs with their characters beside them and a mark where a
// burst began; and timestamps (Ctrl-] T), the time of the first byte at the start of each
// received line. The printer gets what it gets without them; the save file carries the same
// stamps only under QUORVEL_CAPTURE_TIMESTAMPS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

struct Program;

namespace terminal {
constexpr int kHexPairsPerRow = 16;
constexpr int kHexTextColumn = 51;  // where a row's characters start
// A byte that comes after this much silence begins a burst, marked in the hex view.
constexpr std::uint64_t kBurstGapMs = 100;
}  // namespace terminal

void ToggleHexView(Program& p);
void ToggleTimestamps(Program& p);

// A received byte, whole, in the hex view (while it is on and terminal mode runs).
void ShowHexByte(Program& p, std::uint8_t byte);
// The screen's stamp before a received character, when one is due: call before showing ch.
void StampScreenLine(Program& p, char ch);
// Received bytes into the save file, each line stamped under the setting.
void CaptureReceived(Program& p, std::string_view bytes);

// "HH:MM:SS.mmm " for now.
std::string TimestampText(Program& p);

}  // namespace quorvel
