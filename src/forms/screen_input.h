// Screen input fields, the data-entry form of the scripts: FIELD defines a field tied to a
// text variable, MULTIF lists a choice for a variable, READSCR lets the user fill the fields
// until F10, CLEAR F forgets the fields; PAD pads a variable as the form does after a field.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace quorvel {

struct Program;
struct ScriptRunner;

// FIELD,column,row,width,n[,R or L[,text items]] with the keyword cut off, in CurrentLine.
void DefineField(Program& p);
// MULTIF,n,text items with the keyword cut off, in CurrentLine.
void AddChoice(Program& p);
void RunForm(Program& p);
// No fields and no choices; the choice texts and each variable's current choice stay.
void ClearFields(Program& p);
// Edits the current field and those after it (Enter moves on) until an extended key.
void ScreenInput(Program& p, Text& buffer);
// The second half of an extended key: moves to another field, or F10 ends the form.
void FieldMove(Program& p);
// Pads %variable with blanks until it is length long: side 'R' appends them, any other side
// puts them in front. A longer value is not cut; a number outside %0..%31 pads nothing.
void PadVariable(Program& p, char side, std::uint8_t length, std::uint8_t variable);
void ShowFormHint(Program& p);

// The script commands.
void FieldCommand(Program& p, ScriptRunner& r);
void MultifCommand(Program& p, ScriptRunner& r);
void ReadScrCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
