// The operating-system helpers: file existence, upper case, the environment, the time and
// date texts and the elapsed-seconds clock that every timed wait of the program reads.
#pragma once

#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

bool FileExists(Program& p, std::string_view name);
void UpperCase(Text& text);
Text GetEnvValue(Program& p, std::string_view name);
BoundedText<8> TimeText(Program& p);
BoundedText<8> DateText(Program& p);
double SecondsSinceMidnight(Program& p);
double ElapsedSeconds(Program& p, bool restart);

}  // namespace quorvel
