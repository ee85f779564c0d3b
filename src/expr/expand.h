// Text expansion of "|%" references in command-file and script lines: text variables,
// counters and the built-in values, and "|$" for a marker that is not to be expanded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "pc/memory.h"

namespace quorvel {

struct Program;

// Where the 32 text variables lie in the virtual PC's memory, as a program of the PC's own
// would keep them: each 256 bytes, a length byte and then the characters. 2000:0000 is free
// real-mode memory: below it are the vector table, the BIOS data area, the environment block
// at 0800 and the interrupt routines at 1000; the screen is at B000 and B800, the BIOS at F000.
constexpr pc::FarPointer kTextVariablesAddress{0x2000, 0x0000};
constexpr std::uint16_t kTextVariableBytes = 256;

// The built-ins, by the spelling users are given. A built-in is known by its first letter and
// takes `taken` characters from there, whatever they are, before its argument: a name of
// another length takes other characters (|%LEN(ABC) takes "LEN(ABC" and gives 0). COPY and
// POS take their name and argument up to their quotes (0). READLN, MEM and PORT take one
// character more than their spelling: READLN's seventh, and the one after MEM's and PORT's ")".
struct BuiltIn {
  std::string_view spelling;
  int taken;
};
inline constexpr std::array<BuiltIn, 15> kBuiltIns = {{
    {"ADDR", 4},
    {"BUFFER", 6},
    {"COPY(", 0},
    {"DATE", 4},
    {"DAY", 3},
    {"DECM(", 5},
    {"ENVR(", 5},
    {"HEX(", 4},
    {"LENGTH(", 7},
    {"MEM(", 4},
    {"PORT(", 5},
    {"POS(", 0},
    {"READLN", 7},
    {"TIME", 4},
    {"VER", 3},
}};

// The characters a built-in takes; a spelling that is not in the table does not compile.
consteval int Taken(std::string_view spelling) {
  for (const BuiltIn& builtIn : kBuiltIns)
    if (builtIn.spelling == spelling) return builtIn.taken;
  throw "no such built-in";
}

// One line's expansion stops after this many references, nested ones included: a value that
// leads back to its own reference would otherwise be expanded without end.
constexpr int kExpansionLimit = 1000;

// Replaces the references in text by their values, in place. A line being worked on may grow
// past 255 characters (to 511); a text is cut at 255, and a cut is said during a run.
void ExpandText(Program& p, LineText& text);
void ExpandText(Program& p, Text& text);

// The name of today's day of the week, Sunday to Saturday.
BoundedText<9> DayName(Program& p);

// Copies the text variables into memory at kTextVariablesAddress, so that a memory read
// there sees their current values.
void StoreTextVariablesInMemory(Program& p);

}  // namespace quorvel
