// The data-entry form of the scripts: the fields defined with FIELD, the choice lists of
// MULTIF, and what READSCR keeps while it runs. Fields and choices outlive script runs.
#pragma once

#include <array>
#include <cstdint>

#include "base/text.h"

namespace quorvel {

constexpr int kFormFieldLimit = 31;       // fields of one form
constexpr int kChoiceVariableLimit = 16;  // %1..%16 may have choice lists
constexpr int kChoiceLimit = 16;          // choices of one variable

struct FormField {
  BoundedText<40> prompt;  // shown on row 25 while the field is edited
  std::int16_t variable = 0;
  std::int16_t width = 0;
  std::int16_t column = 0;
  std::int16_t row = 0;
  char justification = 'L';  // 'R': padded on the left
};

// How many choices a variable has, and which one it stands at.
struct VariableChoices {
  std::int16_t count = 0;
  std::int16_t current = 0;
};

struct FormState {
  std::array<FormField, kFormFieldLimit> FormFields;  // field n at index n - 1
  std::int16_t FieldCount = 0;
  std::int16_t CurrentField = 0;
  // Choice c of variable v at [v - 1][c - 1].
  std::array<std::array<BoundedText<20>, kChoiceLimit>, kChoiceVariableLimit> FieldChoices;
  std::array<VariableChoices, kChoiceVariableLimit> ChoiceState;
  bool ScreenInputMode = false;  // READSCR is running: the message line restores the hint
  bool FormDone = false;         // F10 was pressed
  std::int16_t ShownChoice = 0;
  char LastKey = ' ';  // 0: the first half of an extended key
};

}  // namespace quorvel
