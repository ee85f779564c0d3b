// The screen routines shared by every menu and command: the colour pairs, menu entries, the
// full-screen prompt, trimming, the pause, and the three ways to report a missing file.
#pragma once

#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

void SetHighlight(Program& p, bool on);
void ToggleColours(Program& p);
void AnyKey(Program& p);
// AnyKey for an outcome only a user at the keyboard reads: host mode and a command file go
// on at once.
void AnyKeyWhenAttended(Program& p);
void MenuEntry(Program& p, int column, int row, char letter, std::string_view label);
// side 'L' trims leading spaces, any other side trailing ones, down to the minimum length.
void TrimSpaces(Text& text, char side, std::size_t minimum);
void Prompt(Program& p, bool ask, std::string_view promptText);
bool CheckFileExists(Program& p, int mode, std::string_view name);

}  // namespace quorvel
