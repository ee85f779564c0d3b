// Screen input fields: the data-entry form of a script, and the padding of a variable that
// the form applies after each field and the PAD command on its own.
#pragma once

#include <cstdint>

namespace quorvel {

struct Program;

// Pads %variable with blanks until it is length long: side 'R' appends them, any other side
// puts them in front. A longer value is not cut; a number outside %0..%31 pads nothing.
// Forgets every field of the form (CLEAR F, and the start of every script run).
void ClearFields(Program& p);
void PadVariable(Program& p, char side, std::uint8_t length, std::uint8_t variable);

}  // namespace quorvel
