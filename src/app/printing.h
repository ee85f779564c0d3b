// The program's side of LPT1: a printer that cannot take output says so once, in one line at
// the cursor, and printing is turned off instead of holding anything up.
#pragma once

#include <string_view>

namespace quorvel {

struct Program;

// Opens the printer for PrinterOn; false (with the message shown) when it cannot be.
bool PrinterStart(Program& p);
// Writes to the printer; on failure shows the reason and turns PrinterOn off.
bool PrinterWrite(Program& p, std::string_view bytes);

}  // namespace quorvel
