#include "forms/screen_input.h"

#include <algorithm>

#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "pc/crt.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr char kEnter = kReturn;
constexpr char kExtended = 0;  // the first half of an extended key

// The scan codes that move between fields or end the form.
constexpr char kLeftArrow = 75;
constexpr char kRightArrow = 77;
constexpr char kUpArrow = 72;
constexpr char kDownArrow = 80;
constexpr char kF10 = 68;

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kPromptRow = 25;

FormField& Field(Program& p, int number) {
  return p.forms.FormFields[static_cast<std::size_t>(number - 1)];
}

Text& Variable(Program& p, int number) {
  return p.shared.TextVariables[static_cast<std::size_t>(number)];
}

// The choice list of a variable, or none: only %1..%16 can have choices, and only once MULTIF
// has listed some since the last CLEAR F.
VariableChoices* ChoicesOf(Program& p, int variable) {
  if (variable < 1 || variable > kChoiceVariableLimit) return nullptr;
  VariableChoices& choices = p.forms.ChoiceState[static_cast<std::size_t>(variable - 1)];
  return choices.count > 0 ? &choices : nullptr;
}

const BoundedText<20>& Choice(Program& p, int variable, int number) {
  return p.forms
      .FieldChoices[static_cast<std::size_t>(variable - 1)][static_cast<std::size_t>(number - 1)];
}

// Enough blanks in front for width cells; a longer value is written whole.
void WriteRightAligned(Program& p, std::string_view value, int width) {
  for (int i = static_cast<int>(value.size()); i < width; ++i)
    p.pc.crt.Write(' ');
  p.pc.crt.WriteGlyphs(value);
}

// A field the screen and the variables have room for: the first cell on the screen, every
// cell on the same row (a wider field would wrap, and on the last row scroll the form away),
// and a variable %0..%31.
bool FieldFits(int column, int row, int width, int variable) {
  return variable >= 0 && variable < kTextVariableCount && width >= 1 && column >= 1 && row >= 1 &&
         row <= kScreenRows && column + width - 1 <= kScreenColumns;
}

void GoToField(Program& p, const FormField& f) {
  p.pc.crt.GotoXY(f.column, f.row);
}

// Row 25 cleared in the other colour pair, then the field's prompt on it.
void ShowPrompt(Program& p, const FormField& f) {
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(1, kPromptRow);
  ToggleColours(p);
  crt.ClrEol();
  ToggleColours(p);
  if (!f.prompt.Empty()) {
    crt.GotoXY(1, kPromptRow);
    crt.WriteGlyphs(f.prompt.View());
  }
}

// Typed text into the buffer until Enter or an extended key; what does not fit is ignored.
char EditTypedField(Program& p, const FormField& f, Text& buffer) {
  pc::Crt& crt = p.pc.crt;
  buffer.Clear();
  for (;;) {
    const char key = UpperLetter(crt.ReadKey());
    if (key == kEnter || key == kExtended) return key;
    if (key == kBackspace) {
      if (!buffer.Empty()) {
        crt.Write("\b \b");
        buffer.Truncate(buffer.Length() - 1);
      }
    } else if (static_cast<int>(buffer.Length()) < f.width && key >= ' ' && key <= '~') {
      buffer += key;
      crt.Write(key);
    }
  }
}

// + and - step through the choices, round at either end; each key shows the choice and
// stores it in the variable.
char EditChoiceField(Program& p, const FormField& f, VariableChoices& choices, Text& buffer) {
  pc::Crt& crt = p.pc.crt;
  FormState& form = p.forms;
  buffer.Clear();
  // MULTIF sets the current choice and CLEAR F keeps it: it is always inside the list, but a
  // shown number outside it would read past the table.
  form.ShownChoice = std::clamp<std::int16_t>(choices.current, 1, choices.count);
  for (;;) {
    const char key = crt.ReadKey();
    if (key == '+') {
      form.ShownChoice =
          static_cast<std::int16_t>(form.ShownChoice >= choices.count ? 1 : form.ShownChoice + 1);
    } else if (key == '-') {
      form.ShownChoice =
          static_cast<std::int16_t>(form.ShownChoice <= 1 ? choices.count : form.ShownChoice - 1);
    } else if (key != kEnter && key != kExtended) {
      ShowMessage(p, MessageCode::kSelectFieldData);
      GoToField(p, f);
    }
    const BoundedText<20>& choice = Choice(p, f.variable, form.ShownChoice);
    GoToField(p, f);
    WriteRightAligned(p, choice.View(), f.width);
    choices.current = form.ShownChoice;
    Variable(p, f.variable) = choice;
    GoToField(p, f);
    if (key == kEnter || key == kExtended) return key;
  }
}

// The next (+1) or the previous (-1) field, round at either end.
void StepField(FormState& form, int step) {
  int next = form.CurrentField + step;
  if (next > form.FieldCount) next = 1;
  if (next < 1) next = form.FieldCount;
  form.CurrentField = static_cast<std::int16_t>(next);
}

bool ReadingOrder(const FormField& a, const FormField& b) {
  return a.row != b.row ? a.row < b.row : a.column < b.column;
}

}  // namespace

void DefineField(Program& p) {
  LineText& line = p.console.CurrentLine;
  const Text arguments = line;
  std::int16_t column = 0, row = 0, width = 0, variable = 0;
  if (!ParseCommaPair(p, column, row)) return;
  line.Insert(",", 1);
  if (!ParseCommaPair(p, width, variable)) return;
  FormState& form = p.forms;
  if (form.FieldCount >= kFormFieldLimit) {
    ShowMessage(p, MessageCode::kFieldLimit);
    return;
  }
  if (!FieldFits(column, row, width, variable)) {
    line = arguments;
    ShowMessage(p, MessageCode::kFieldOutOfRange);
    return;
  }
  ++form.FieldCount;
  FormField& f = Field(p, form.FieldCount);
  f = FormField{};
  f.variable = variable;
  f.width = width;
  f.column = column;
  f.row = row;
  Variable(p, variable).Clear();
  if (line.Empty()) return;
  if (line.First() == 'R') f.justification = 'R';
  line.Delete(1, 2);  // the letter and its comma
  if (line.Empty()) return;
  BuildTextValue(p);
  f.prompt = line.View();
}

void AddChoice(Program& p) {
  LineText& line = p.console.CurrentLine;
  const Text arguments = line;
  line.Insert(",0", line.Pos(','));
  std::int16_t unused = 0, variable = 0;
  if (!ParseCommaPair(p, unused, variable)) return;
  if (variable < 1 || variable > kChoiceVariableLimit) {
    line = arguments;
    ShowMessage(p, MessageCode::kFieldOutOfRange);
    return;
  }
  VariableChoices& choices = p.forms.ChoiceState[static_cast<std::size_t>(variable - 1)];
  if (choices.count >= kChoiceLimit) {
    ShowMessage(p, MessageCode::kChoiceLimit);
    return;
  }
  ++choices.count;
  choices.current = 1;
  BuildTextValue(p);
  p.forms.FieldChoices[static_cast<std::size_t>(variable - 1)]
                      [static_cast<std::size_t>(choices.count - 1)] = line.View();
}

void RunForm(Program& p) {
  FormState& form = p.forms;
  if (form.FieldCount == 0) return;
  form.ScreenInputMode = true;
  ToggleColours(p);
  ShowFormHint(p);
  // Stable: fields at the same place keep the order FIELD gave them.
  std::stable_sort(form.FormFields.begin(), form.FormFields.begin() + form.FieldCount,
                   ReadingOrder);
  for (int i = 1; i <= form.FieldCount; ++i) {
    const FormField& f = Field(p, i);
    GoToField(p, f);
    Text& value = Variable(p, f.variable);
    if (ChoicesOf(p, f.variable)) value = Choice(p, f.variable, 1);
    WriteRightAligned(p, value.View(), f.width);
    GoToField(p, f);
  }
  form.CurrentField = 1;
  form.LastKey = ' ';
  form.FormDone = false;
  while (!form.FormDone) {
    if (form.LastKey == kExtended) FieldMove(p);
    if (!form.FormDone) {
      Text buffer = p.console.CurrentLine;
      ScreenInput(p, buffer);
      p.console.CurrentLine = buffer;
    }
  }
  ToggleColours(p);
  form.ScreenInputMode = false;
}

void ClearFields(Program& p) {
  p.forms.FieldCount = 0;
  for (VariableChoices& choices : p.forms.ChoiceState)
    choices.count = 0;
}

void ScreenInput(Program& p, Text& buffer) {
  FormState& form = p.forms;
  for (;;) {
    const FormField& f = Field(p, form.CurrentField);
    ShowPrompt(p, f);
    GoToField(p, f);
    Text& value = Variable(p, f.variable);
    VariableChoices* choices = ChoicesOf(p, f.variable);
    form.LastKey = choices ? EditChoiceField(p, f, *choices, buffer) : EditTypedField(p, f, buffer);
    // An empty entry keeps the old value; a choice field has stored its choice already.
    if (value.Empty() || !buffer.Empty()) value = buffer;
    PadVariable(p, f.justification == 'L' ? 'R' : 'L', static_cast<std::uint8_t>(f.width),
                static_cast<std::uint8_t>(f.variable));
    GoToField(p, f);
    p.pc.crt.WriteGlyphs(value.View());
    if (form.LastKey == kExtended) return;
    StepField(form, 1);
  }
}

void FieldMove(Program& p) {
  pc::Crt& crt = p.pc.crt;
  if (!crt.KeyPressed()) return;
  FormState& form = p.forms;
  const auto back = [&form] { StepField(form, -1); };
  const auto forward = [&form] { StepField(form, 1); };
  const int row = Field(p, form.CurrentField).row;
  switch (crt.ReadKey()) {
    case kLeftArrow:
      back();
      break;
    case kRightArrow:
      forward();
      break;
    case kUpArrow:
      do {
        back();
      } while (Field(p, form.CurrentField).row >= row && form.CurrentField != form.FieldCount);
      break;
    case kDownArrow:
      do {
        forward();
      } while (Field(p, form.CurrentField).row <= row && form.CurrentField != 1);
      break;
    case kF10:
      form.FormDone = true;
      break;
    default:
      break;  // Home, End, the other function keys: the same field again
  }
}

void PadVariable(Program& p, char side, std::uint8_t length, std::uint8_t variable) {
  if (variable >= kTextVariableCount) return;
  Text& value = Variable(p, variable);
  const std::size_t missing = value.Length() < length ? length - value.Length() : 0;
  if (missing == 0) return;
  const std::string blanks(missing, ' ');
  if (side == 'R')
    value += blanks;
  else
    value.Insert(blanks, 1);
}

void ShowFormHint(Program& p) {
  p.pc.crt.GotoXY(56, 1);
  p.pc.crt.Write("F10 to end screen input.");
}

void FieldCommand(Program& p, ScriptRunner&) {
  DefineField(p);
}

void MultifCommand(Program& p, ScriptRunner&) {
  AddChoice(p);
}

void ReadScrCommand(Program& p, ScriptRunner&) {
  RunForm(p);
}

}  // namespace quorvel
