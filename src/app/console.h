// The screen routines shared by every menu and command: the colour pairs, menu entries, the
// full-screen prompt, trimming, the pause, and the three ways to report a missing file.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

void SetHighlight(Program& p, bool on);
void ToggleColours(Program& p);
// While a command file is active nobody need be at the keyboard: a wait for "any key" goes on
// after this long without one. Without a command file it waits as long as it takes.
constexpr std::uint64_t kUnattendedKeyWaitMs = 10'000;
// Whether a key is there to be read: at once, or within the unattended wait.
bool KeyWithinUnattendedWait(Program& p);
void AnyKey(Program& p);
// AnyKey for an outcome only a user at the keyboard reads: host mode and a command file go
// on at once.
void AnyKeyWhenAttended(Program& p);
void MenuEntry(Program& p, int column, int row, char letter, std::string_view label);
// side 'L' trims leading spaces, any other side trailing ones, down to the minimum length.
template <std::size_t Max>
void TrimSpaces(BoundedText<Max>& text, char side, std::size_t minimum) {
  if (side == 'L') {
    std::size_t leading = 0;
    while (text.Length() - leading > minimum && text.At(leading + 1) == ' ')
      ++leading;
    text.Delete(1, leading);
  } else {
    while (text.Length() > minimum && text.Last() == ' ')
      text.Truncate(text.Length() - 1);
  }
}
void Prompt(Program& p, bool ask, std::string_view promptText);
// Where every menu and prompt takes its answer: the command file while one is active (its
// lines expanded), the keyboard otherwise.
// A line: the rest of the command file's line, or a line typed with the console's line
// input; leading blanks removed. A command file that ends at the prompt hands it to the
// keyboard: the answer before is never given again.
void ReadAnswerLine(Program& p, Text& line);
// One keystroke: the next character of the command file, or one key, not echoed. An
// extended key is 0 with its scan code taken, so that no code is read as a letter later.
// whenEnded when the command file has just ended (and for an empty line of it).
char ReadAnswerKey(Program& p, char whenEnded);
bool CheckFileExists(Program& p, int mode, std::string_view name);

}  // namespace quorvel
