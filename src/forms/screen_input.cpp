#include "forms/screen_input.h"

#include <string>

#include "app/program.h"

namespace quorvel {

void ClearFields(Program&) {
  // The form's tables come with FIELD and MULTIF; until then there is nothing to forget.
}

void PadVariable(Program& p, char side, std::uint8_t length, std::uint8_t variable) {
  if (variable >= kTextVariableCount) return;
  Text& text = p.shared.TextVariables[variable];
  if (text.Length() >= length) return;
  const std::string blanks(length - text.Length(), ' ');
  if (side == 'R')
    text += blanks;
  else
    text.Insert(blanks, 1);
}

}  // namespace quorvel
