// The emulation file: a text of decimal numbers that fills the receive, lead-in and key
// tables and the settings of direct cursor addressing. Each number is a command; some take
// the numbers after them, and a list ends with a number above 127 that is the next command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct Program;

namespace pc {
class DosFile;
}

enum class EmulationCommand : std::int16_t {
  kComment = 128,        // the rest of the line
  kCursorOffset = 129,   // n
  kIgnored = 130,        // n, read and of no effect
  kReceiveList = 131,    // code action, code action, ... then a number above 127
  kLeadInList = 132,     // the same for the character after a lead-in
  kDiscardMarker = 133,  // n
  kAttributeGap = 134,   // n
  kControlKey = 135,     // key 1..31, then the codes of its text
  kExtendedKey = 136,    // index 1..127, then the codes of its text
  kRowFirst = 137,
  kPrefixKey = 138,  // n, the scan code
  kActionNow = 139,  // n, an emulation action performed at once
};

// Asks for the file's name and reads it into the tables, which start empty.
void LoadEmulationFile(Program& p);
// Runs the commands of an open emulation file into the tables as they stand.
void ReadEmulationCommands(Program& p, pc::DosFile& file);
// Where a file of that name is: the current directory first, then, for a name without a
// directory, the emulation files installed with the program.
std::optional<std::string> LocateEmulationFile(Program& p, std::string_view name);

}  // namespace quorvel
