// The host log: everything the caller sees, and the lines host mode writes itself. A caller's
// control characters are written as visible escapes (ESC as ^[, a C1 byte as \x9B), so that
// reading the log with cat runs nothing in the reader's terminal. A write that fails (a full
// disk) is said once on the screen and again when the program ends; the calls go on.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

struct Program;

// What the log holds for text: CR, LF, TAB, BS and BEL as they are, other control bytes
// escaped.
std::string HostLogText(std::string_view text);
void HostLogWrite(Program& p, std::string_view text);
void HostLogFlush(Program& p);

}  // namespace quorvel
