// XMODEM with 128-byte blocks and either block check, in both directions.
#pragma once

#include <string_view>

namespace quorvel {

struct Program;

// Sends the named file. The caller has checked that the file exists and that the line has
// 8 data bits. The outcome shows on the screen and in TimeoutFlag.
void XmodemSend(Program& p, std::string_view fileName);

// Receives into the SaveFile that the caller has just created, and closes it.
void XmodemReceive(Program& p);

}  // namespace quorvel
