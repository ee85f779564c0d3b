// The command-file input stream: while a command file is active it stands in for the
// keyboard at every menu and prompt.
#pragma once

#include "app/command_file_state.h"
#include "base/text.h"

namespace quorvel {

struct Program;

void OpenCommandFile(Program& p, bool ask, Text& line);
// text: an answer (a Text) or the line a script works on (a LineText).
template <std::size_t Max>
void CommandFileGet(Program& p, bool expand, bool oneCharacter, char& ch, BoundedText<Max>& text);
void ReadCommandLine(Text& line, BlockReader& reader, bool& ended);
void ReadCommandBlock(BlockReader& reader);
// Menu letter X: start a command file, or switch to another one.
void StartOrSwitchCommandFile(Program& p);

}  // namespace quorvel
