// The scripts' data-entry form: fields and choices defined and refused, reading order, the
// moves between fields, typed and choice fields with their justification and padding, the
// hint and the prompt line, and the form run from a script.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>

#include "app/console.h"
#include "forms/screen_input.h"
#include "pc/keyboard.h"
#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// Keys in a test's key string: these stand for extended keys, every other character is typed.
constexpr char kF10 = '\x10';
constexpr char kUp = '\x11';
constexpr char kDown = '\x12';
constexpr char kLeft = '\x13';
constexpr char kRight = '\x14';
constexpr char kHome = '\x15';
constexpr char kF1 = '\x16';

// Extended keys borrow the codes 0x10 to 0x16, so a test cannot type those control characters as
// themselves. The cast in the default case keeps a character above 0x7F from being sign-extended.
std::uint16_t KeyCode(char key) {
  switch (key) {
    case kF10:
      return pc::ExtendedKey(pc::scan::kF10);
    case kUp:
      return pc::ExtendedKey(pc::scan::kUp);
    case kDown:
      return pc::ExtendedKey(pc::scan::kDown);
    case kLeft:
      return pc::ExtendedKey(pc::scan::kLeft);
    case kRight:
      return pc::ExtendedKey(pc::scan::kRight);
    case kHome:
      return pc::ExtendedKey(pc::scan::kHome);
    case kF1:
      return pc::ExtendedKey(pc::scan::kF1);
    default:
      return pc::CharKey(static_cast<std::uint8_t>(key));
  }
}

// A script machine whose keys are typed one at a time, each only once the program waits for
// it, so that a message's discarding of type-ahead takes nothing the test typed.
class FormMachine : public ScriptMachine {
 public:
  // Feeds at most one key per tick, and only when the keyboard buffer is empty. A test that needs
  // its own handler must copy this one and call it, or the queued keys are never typed.
  FormMachine() {
    onTick = [this] {
      // Column 61 of row 1 holds an 'A' while a message waits for its answer. The form's hint
      // starts at column 56, which puts the 'o' of "to" in that cell, so the hint does not hold
      // the keys back.
      pc::Keyboard& keyboard = m.machine().keyboard;
      // Only the form takes them: the poll of the script run between lines would eat them.
      if (keys_.empty() || !p.forms.ScreenInputMode || keyboard.Available() ||
          p.pc.crt.CharAt(61, 1) == 'A')
        return;
      keyboard.Push(KeyCode(keys_.front()));
      keys_.pop_front();
    };
  }
  void Keys(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  bool KeysLeft() const { return !keys_.empty(); }

  // FIELD and MULTIF as a script gives them, the keyword cut off.
  void Field(std::string_view arguments) {
    // The definition functions read their arguments from CurrentLine, so the string starts with
    // the comma that followed the keyword.
    p.console.CurrentLine = arguments;
    DefineField(p);
  }
  void Choice(std::string_view arguments) {
    p.console.CurrentLine = arguments;
    AddChoice(p);
  }
  // Key strings passed here end with F10, the key that sets FormDone. Keys still queued afterwards
  // mean that the form ended too early.
  void Run(std::string_view keys) {
    Keys(keys);
    RunForm(p);
    EXPECT_FALSE(KeysLeft());
  }
  std::string Var(int n) { return p.shared.TextVariables[static_cast<std::size_t>(n)].Str(); }
  // Column and row count from 1 as on the screen, while the row's string counts from 0, hence the
  // column - 1.
  std::string Cells(int column, int row, int width) {
    return ui::ScreenRow(m.machine().memory, row)
        .substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(width));
  }

 private:
  std::deque<char> keys_;
};

TEST(FormDefinition, FieldArguments) {
  // The script gives column, row, width, variable, justification and prompt, but FormField is
  // initialised as prompt, variable, width, column, row, justification. ",10,5,20,3,L" therefore
  // becomes 3, 20, 10, 5, 'L'.
  struct Case {
    const char* arguments;
    bool defined;
    FormField field;
    const char* message;  // when refused
  };
  // A justification that is missing or unknown becomes 'L', a prompt is cut to 40 characters, and
  // a number after a quoted text adds that character code, so "P" 65 gives "PA". A field may end
  // in column 80 but not beyond: 71 + 10 - 1 = 80 passes, 79 + 3 - 1 = 81 is refused. A range
  // error quotes all the arguments, a syntax error only what is left unread. With A as the width
  // the variable has been read too, so only "R" remains.
  const Case cases[] = {
      {",10,5,20,3,L,\"Name:\"", true, {"Name:", 3, 20, 10, 5, 'L'}, ""},
      {",1,2,3,4,R", true, {"", 4, 3, 1, 2, 'R'}, ""},
      {",1,2,3,4", true, {"", 4, 3, 1, 2, 'L'}, ""},
      {",7, 8, 9,31,x,\"P\" 65", true, {"PA", 31, 9, 7, 8, 'L'}, ""},
      {",1,1,5,0,R,\"0123456789012345678901234567890123456789XYZ\"",
       true,
       {"0123456789012345678901234567890123456789", 0, 5, 1, 1, 'R'},
       ""},
      {",71,25,10,1", true, {"", 1, 10, 71, 25, 'L'}, ""},  // the last cell of the screen
      {",10,A,3,4", false, {}, "Syntax error. \"3,4\""},
      {",10,5,A,3,R", false, {}, "Syntax error. \"R\""},
      {",10,5,0,3", false, {}, "Screen field out of range. \",10,5,0,3\""},
      {",10,5,-4,3", false, {}, "Screen field out of range. \",10,5,-4,3\""},
      {",0,5,3,3", false, {}, "Screen field out of range. \",0,5,3,3\""},
      {",81,5,1,3", false, {}, "Screen field out of range. \",81,5,1,3\""},
      {",1,26,3,3", false, {}, "Screen field out of range. \",1,26,3,3\""},
      {",1,0,3,3", false, {}, "Screen field out of range. \",1,0,3,3\""},
      {",79,1,3,3", false, {}, "Screen field out of range. \",79,1,3,3\""},  // off the row
      {",1,1,3,32", false, {}, "Screen field out of range. \",1,1,3,32\""},
      {",1,1,3,-1", false, {}, "Screen field out of range. \",1,1,3,-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    FormMachine s;
    // A known value in every variable tells one that was emptied from one that was never touched.
    for (auto& v : s.p.shared.TextVariables)
      v = "old";
    s.Field(c.arguments);
    // An assertion, because the checks below read FormFields[0], which means nothing if no field
    // was added.
    ASSERT_EQ(s.p.forms.FieldCount, c.defined ? 1 : 0);
    if (c.defined) {
      const FormField& f = s.p.forms.FormFields[0];
      EXPECT_EQ(f.prompt.Str(), c.field.prompt.Str());
      EXPECT_EQ(f.variable, c.field.variable);
      EXPECT_EQ(f.width, c.field.width);
      EXPECT_EQ(f.column, c.field.column);
      EXPECT_EQ(f.row, c.field.row);
      EXPECT_EQ(f.justification, c.field.justification);
      EXPECT_EQ(s.Var(c.field.variable), "") << "the field's variable starts empty";
      EXPECT_TRUE(s.messages.empty());
    } else {
      EXPECT_EQ(s.messages, std::vector<std::string>{c.message});
      // A refusal must come before the variable is emptied, so all of them still hold the old
      // text.
      for (int v = 0; v < kTextVariableCount; ++v)
        EXPECT_EQ(s.Var(v), "old");
    }
    EXPECT_FALSE(s.p.flags.TimeoutFlag) << "a refused field does not end the run";
  }
}

TEST(FormDefinition, TablesAreFull) {
  FormMachine s;
  // The fields share one place and one variable, which is allowed. 31 fit, and the 32nd gives the
  // single message.
  for (int i = 0; i < 32; ++i)
    s.Field(",1,1,3,1");
  EXPECT_EQ(s.p.forms.FieldCount, 31);
  EXPECT_EQ(s.messages, std::vector<std::string>{"MAX number of screen fields exceeded."});

  s.messages.clear();
  // Choices belong to a variable, and variable n uses index n - 1, so variable 16 is at [15]. The
  // 17th choice is refused without overwriting C16, the last one stored.
  for (int i = 1; i <= 17; ++i)
    s.Choice(",16,\"C" + std::to_string(i) + "\"");
  EXPECT_EQ(s.p.forms.ChoiceState[15].count, 16);
  EXPECT_EQ(s.p.forms.FieldChoices[15][15].Str(), "C16");
  EXPECT_EQ(s.messages, std::vector<std::string>{"MAX number of field choices exceeded."});

  s.messages.clear();
  // Only variables 1 to 16 can have choices, though a plain field may use 0 or 31.
  s.Choice(",0,\"X\"");
  s.Choice(",17,\"X\"");
  s.Choice(",A,\"X\"");
  EXPECT_EQ(s.messages, (std::vector<std::string>{"Screen field out of range. \",0,\"X\"\"",
                                                  "Screen field out of range. \",17,\"X\"\"",
                                                  "Syntax error. \"\"X\"\""}));
  EXPECT_FALSE(s.p.flags.TimeoutFlag);
}

TEST(FormDefinition, ChoicesAndClearFields) {
  FormMachine s;
  s.Choice(",3,\"RED\"");
  // A choice keeps its first 20 characters, which ends this one at "MOR". In the next, code 71 is
  // 'G' and joins the quoted text to give "GB".
  s.Choice(",3,\"A LONG CHOICE OF MORE THAN 20\"");
  s.Choice(",3, 71 \"B\"");
  const FormState& form = s.p.forms;
  EXPECT_EQ(form.ChoiceState[2].count, 3);
  EXPECT_EQ(form.ChoiceState[2].current, 1);
  EXPECT_EQ(form.FieldChoices[2][0].Str(), "RED");
  EXPECT_EQ(form.FieldChoices[2][1].Str(), "A LONG CHOICE OF MOR");
  EXPECT_EQ(form.FieldChoices[2][2].Str(), "GB");

  s.Field(",1,1,3,1");
  // Set by hand, as if the third choice had been picked in a form, to show what ClearFields leaves
  // alone.
  s.p.forms.ChoiceState[2].current = 3;
  ClearFields(s.p);
  EXPECT_EQ(form.FieldCount, 0);
  EXPECT_EQ(form.ChoiceState[2].count, 0);
  EXPECT_EQ(form.ChoiceState[2].current, 3) << "the current choice survives";
  EXPECT_EQ(form.FieldChoices[2][0].Str(), "RED") << "and so do the texts";
  // The first choice added after a clear takes slot 0 again and puts the current choice back to 1,
  // so the 3 that survived does not outlive a new list.
  s.Choice(",3,\"BLUE\"");
  EXPECT_EQ(form.ChoiceState[2].count, 1);
  EXPECT_EQ(form.ChoiceState[2].current, 1);
  EXPECT_EQ(form.FieldChoices[2][0].Str(), "BLUE");
}

TEST(FormRun, NoFieldsDoesNothing) {
  FormMachine s;
  // These are taken before the call because an empty form must return without switching colours or
  // drawing anything.
  const bool scheme = s.p.console.ColourSchemeMain;
  const std::uint8_t attr = s.p.pc.crt.TextAttr();
  const std::string screen = s.m.Screen();
  RunForm(s.p);
  EXPECT_EQ(s.p.console.ColourSchemeMain, scheme);
  EXPECT_EQ(s.p.pc.crt.TextAttr(), attr);
  EXPECT_EQ(s.m.Screen(), screen);
  EXPECT_FALSE(s.p.forms.ScreenInputMode);
}

// Reading order is by row, then column, then order of definition where two fields share a place.
TEST(FormRun, FieldsAreVisitedInReadingOrder) {
  FormMachine s;
  s.Field(",40,3,5,1");
  s.Field(",5,3,5,2");
  s.Field(",1,1,5,3");
  s.Field(",5,3,5,4");  // the same place as %2's field: after it
  // The letters land in %3, %2, %4, %1 and then %3 again, where "e" replaces "a". The last Enter
  // moves on to %2's field, and F10 there leaves its "B" as it was.
  s.Run("a\rb\rc\rd\re\r" + std::string(1, kF10));
  EXPECT_EQ(s.Var(3), "E    ") << "Enter on the last field goes round to the first";
  EXPECT_EQ(s.Var(2), "B    ");
  EXPECT_EQ(s.Var(4), "C    ");
  EXPECT_EQ(s.Var(1), "D    ");
  // RunForm sorts the table itself, so the new order is still there after the form ends.
  const FormState& form = s.p.forms;
  ASSERT_EQ(form.FieldCount, 4);
  EXPECT_EQ(form.FormFields[0].variable, 3);
  EXPECT_EQ(form.FormFields[1].variable, 2);
  EXPECT_EQ(form.FormFields[2].variable, 4);
  EXPECT_EQ(form.FormFields[3].variable, 1);
}

TEST(FormRun, Moves) {
  // Four fields in reading order: 1 at (1,1), 2 at (20,1), 3 at (1,3), 4 at (20,5).
  struct Case {
    const char* name;
    int from;
    std::uint8_t scan;
    int to;
    bool done;
  };
  // Left and right step by one and wrap round. Up goes back to the nearest field on an earlier
  // row, whatever its column, and to the last field if there is none: from 2 it passes 1, on the
  // same row, and lands on 4. Down does the same forwards. Keys that are no move leave the field
  // as it is.
  const Case cases[] = {
      {"left", 2, pc::scan::kLeft, 1, false},
      {"left from the first", 1, pc::scan::kLeft, 4, false},
      {"right", 3, pc::scan::kRight, 4, false},
      {"right from the last", 4, pc::scan::kRight, 1, false},
      {"up to the row above", 3, pc::scan::kUp, 2, false},
      {"up from the second of a row", 2, pc::scan::kUp, 4, false},
      {"up from the first", 1, pc::scan::kUp, 4, false},
      {"down skips the rest of its row", 1, pc::scan::kDown, 3, false},
      {"down to the row below", 2, pc::scan::kDown, 3, false},
      {"down from the last", 4, pc::scan::kDown, 1, false},
      {"F10", 3, pc::scan::kF10, 3, true},
      {"home", 3, pc::scan::kHome, 3, false},
      {"F1", 2, pc::scan::kF1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormMachine s;
    for (const char* field : {",1,1,3,1", ",20,1,3,2", ",1,3,3,3", ",20,5,3,4"})
      s.Field(field);
    // CurrentField counts from 1. FieldMove is called here without RunForm, so the fields above
    // are defined in reading order already.
    s.p.forms.CurrentField = static_cast<std::int16_t>(c.from);
    // An extended key arrives as two reads, a 0 and then the scan code. FieldMove reads the second
    // half itself, so the 0 must be taken first.
    s.m.machine().keyboard.Push(pc::ExtendedKey(c.scan));
    ASSERT_EQ(s.p.pc.crt.ReadKey(), 0);  // the first half, as the field editor reads it
    FieldMove(s.p);
    EXPECT_EQ(s.p.forms.CurrentField, c.to);
    EXPECT_EQ(s.p.forms.FormDone, c.done);
  }
}

TEST(FormRun, TypedFields) {
  struct Case {
    const char* name;
    const char* field;
    const char* old;  // the value set after FIELD
    std::string keys;
    const char* value;
  };
  const std::string f10(1, kF10);
  // The backspace case goes a, ab, a, ac, a, empty, still empty, d. Home and F1 store the entry
  // and start the same field afresh: typing then replaces "AB" with "CD", while F10 at once counts
  // as no input and keeps "AB". The width limits typing and padding only, so an old value longer
  // than the field is not cut. The literal is split after \x7f because the b would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {"upper-cased", ",1,2,5,1", "", "abc\r" + f10, "ABC  "},
      {"right-justified", ",1,2,5,1,R", "", "ab" + f10, "   AB"},
      {"beyond the width", ",1,2,3,1", "", "abcdef" + f10, "ABC"},
      {"backspace", ",1,2,5,1", "", "ab\bc\b\b\bd" + f10, "D    "},
      {"no input keeps the old value", ",1,2,5,1", "XY", "\r" + f10, "XY   "},
      {"an empty one is padded", ",1,2,4,1,R", "", f10, "    "},
      {"a longer one is kept whole", ",1,2,3,1", "LONGER", f10, "LONGER"},
      {"control keys are ignored", ",1,2,5,1", "",
       "a\x01\x1b\t\x7f"
       "b" +
           f10,
       "AB   "},
      {"other extended keys restart", ",1,2,5,1", "", "ab" + std::string(1, kHome) + "cd" + f10,
       "CD   "},
      {"and keep the first entry", ",1,2,5,1", "", "ab" + std::string(1, kF1) + f10, "AB   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormMachine s;
    s.Field(c.field);
    // Must follow Field, which empties the variable.
    s.p.shared.TextVariables[1] = c.old;
    s.Run(c.keys);
    EXPECT_EQ(s.Var(1), c.value);
    // Measured by the value and not the field's width, so "LONGER" is looked for in six cells
    // although its field has three.
    const std::string value = c.value;
    EXPECT_EQ(s.Cells(1, 2, static_cast<int>(value.size())), value) << "shown as stored";
    EXPECT_TRUE(s.messages.empty());
  }
}

TEST(FormRun, ChoiceCycling) {
  struct Case {
    const char* keys;
    const char* shown;  // the field's cells while it is edited
  };
  // The choice moves round in both directions: from RED, "-" gives BLUE and "+++" comes back to
  // RED. It is shown against the right edge during editing, even in this left-justified field.
  const Case cases[] = {
      {"", "   RED"},  {"+", " GREEN"},  {"++", "  BLUE"}, {"+++", "   RED"},
      {"-", "  BLUE"}, {"--", " GREEN"}, {"+-", "   RED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    FormMachine s;
    s.Field(",10,4,6,2");
    for (const char* choice : {",2,\"RED\"", ",2,\"GREEN\"", ",2,\"BLUE\""})
      s.Choice(choice);
    s.Keys(c.keys);
    // The field as it is before the key that ends it.
    std::string before;
    // Once the queued keys have been read, the cells are saved and only then is F10 pushed. The
    // saved text is never empty, so this happens once.
    s.onTick = [&s, &before, onTick = s.onTick] {
      if (!s.KeysLeft() && !s.m.machine().keyboard.Available() && before.empty()) {
        before = s.Cells(10, 4, 6);
        s.m.machine().keyboard.Push(pc::ExtendedKey(pc::scan::kF10));
      }
      onTick();
    };
    RunForm(s.p);
    EXPECT_EQ(before, c.shown);
    // The stored value is worked out from the shown one: "   RED" loses its leading blanks and is
    // filled up to "RED   ".
    std::string value = c.shown;
    value.erase(0, value.find_first_not_of(' '));
    value.resize(6, ' ');  // left-justified once stored
    EXPECT_EQ(s.Var(2), value);
    EXPECT_EQ(s.Cells(10, 4, 6), value);
  }
}

TEST(FormRun, ChoiceFieldAfterAnEarlierForm) {
  FormMachine s;
  s.Field(",1,1,5,1");
  s.Field(",10,1,6,2,R");
  for (const char* choice : {",2,\"RED\"", ",2,\"GREEN\"", ",2,\"BLUE\""})
    s.Choice(choice);
  // Enter moves to the choice field, where "-" goes from RED round to BLUE and leaves 3 as the
  // current choice for the second run.
  s.Run("x\r-" + std::string(1, kF10));
  EXPECT_EQ(s.Var(2), "  BLUE");

  // The next form paints the first choice, but the field starts from the one chosen.
  std::string painted;
  // Saves the field at the first tick inside the form, while the first field is still being edited
  // and the choice field has only been painted.
  s.onTick = [&s, &painted, onTick = s.onTick] {
    if (painted.empty() && s.p.forms.ScreenInputMode) painted = s.Cells(10, 1, 6);
    onTick();
  };
  // The second Enter accepts the choice without cycling, so BLUE must come from the earlier form.
  // It then wraps to the first field, where F10 without input keeps "Y".
  s.Run("y\r\r" + std::string(1, kF10));
  EXPECT_EQ(painted, "   RED");
  EXPECT_EQ(s.Var(2), "  BLUE");
  EXPECT_EQ(s.Var(1), "Y    ");
}

TEST(FormRun, AnotherKeyInAChoiceFieldShowsMessage3) {
  FormMachine s;
  s.Field(",1,3,5,1");
  s.Choice(",1,\"ONE\"");
  s.Choice(",1,\"TWO\"");
  // The "x" is refused with a message. The "+" is held back until that message has gone, then
  // moves from ONE to TWO.
  s.Run("x+" + std::string(1, kF10));
  EXPECT_EQ(s.messages,
            std::vector<std::string>{"Use + or - to select field data. CR to end input."});
  EXPECT_EQ(s.Var(1), "TWO  ") << "editing went on in the same field";
}

TEST(FormRun, HintPromptAndColours) {
  FormMachine s;
  s.Field(",1,3,5,1,L,\"Your name:\"");
  s.Field(",1,5,5,2");
  s.Choice(",2,\"A\"");
  ToggleColours(s.p);  // the main pair, as start-up leaves it
  const bool scheme = s.p.console.ColourSchemeMain;
  const std::uint8_t attr = s.p.pc.crt.TextAttr();
  std::string hint, prompt, hintAfterMessage;
  std::uint8_t formAttr = 0;
  // The first block samples once, while the first field is current. The second overwrites its copy
  // on each tick in field 2 with no message up, so it ends with row 1 as redrawn after the message
  // that "z" causes.
  s.onTick = [&, onTick = s.onTick] {
    if (s.p.forms.ScreenInputMode && hint.empty()) {
      hint = s.Cells(56, 1, 24);
      prompt = s.Cells(1, 25, 12);
      formAttr = s.p.pc.crt.AttrAt(1, 3);
    }
    if (s.p.forms.CurrentField == 2 && s.p.pc.crt.CharAt(61, 1) != 'A')
      hintAfterMessage = s.Cells(1, 1, 80);
    onTick();
  };
  s.Run("ab\rz" + std::string(1, kF10));
  EXPECT_EQ(hint, "F10 to end screen input.");
  EXPECT_EQ(prompt, "Your name:  ");
  // The whole row is compared, 55 blanks, 24 characters of hint and one blank, so that no remains
  // of the message go unnoticed.
  EXPECT_EQ(hintAfterMessage, std::string(55, ' ') + "F10 to end screen input. ");
  EXPECT_EQ(s.Cells(1, 25, 12), std::string(12, ' ')) << "the second field has no prompt";
  EXPECT_NE(formAttr, attr) << "the form runs in the other colour pair";
  EXPECT_EQ(s.p.console.ColourSchemeMain, scheme);
  EXPECT_EQ(s.p.pc.crt.TextAttr(), attr);
  EXPECT_FALSE(s.p.forms.ScreenInputMode);
  EXPECT_EQ(s.messages.size(), 1u);
}

TEST(FormRun, PadVariable) {
  struct Case {
    char side;
    int length;
    const char* value;
    const char* padded;
  };
  // The side says where the blanks go, the opposite of a field's justification: 'R' adds them on
  // the right, and any other letter, even 'r', on the left. A value already as long as asked is
  // left alone and never cut.
  const Case cases[] = {
      {'R', 6, "ABC", "ABC   "}, {'L', 6, "ABC", "   ABC"}, {'r', 6, "ABC", "   ABC"},
      {'R', 0, "ABC", "ABC"},    {'L', 2, "ABC", "ABC"},    {'R', 3, "", "   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.side << c.length << c.value);
    FormMachine s;
    s.p.shared.TextVariables[5] = c.value;
    PadVariable(s.p, c.side, static_cast<std::uint8_t>(c.length), 5);
    EXPECT_EQ(s.Var(5), c.padded);
  }
  FormMachine s;
  // 255 is the largest length the parameter can carry, so padding 250 characters by 5 tests the
  // upper limit.
  s.p.shared.TextVariables[31] = std::string(250, 'x');
  PadVariable(s.p, 'R', 255, 31);
  EXPECT_EQ(s.Var(31).size(), 255u);
  PadVariable(s.p, 'R', 10, 32);  // no such variable: nothing
}

TEST(FormScript, FormInAScriptRun) {
  FormMachine s;
  // A form left from an earlier run is gone when the next run starts.
  s.Field(",1,20,5,9");
  // Queued before the run, but held until READSCR puts the form in input mode. "First" is visited
  // first because it stands further left on the same row, although it is defined second.
  s.Keys("hello\r+" + std::string(1, kF10));
  const std::string sent = s.RunFile(
      "|FIELD,40,3,5,1,L,\"Second\"\r\n"
      "|FIELD,5,3,6,2,R,\"First\"\r\n"
      "|MULTIF,1,\"NO\"\r\n"
      "|MULTIF,1,\"YES\"\r\n"
      "|READSCR\r\n"
      "|SEND \"[\" \"|%2\" \"][\" \"|%1\" \"]\"\r\n");
  EXPECT_EQ(sent, "[ HELLO][YES  ]\r\n\r\n");
  EXPECT_EQ(s.p.forms.FieldCount, 2);
  EXPECT_TRUE(s.messages.empty());
  EXPECT_EQ(s.Cells(5, 3, 6), " HELLO");
  EXPECT_EQ(s.Cells(40, 3, 5), "YES  ");
}

TEST(FormScript, CtrlAAtARefusalStopsALoopingScript) {
  // The plain machine with its automatic answers switched off, so that the handler below chooses
  // the key for each message.
  ScriptMachine s;
  s.answerMessages = false;
  int messages = 0;
  s.onTick = [&] {
    // The keyboard check keeps a message from being counted again while its answer is still
    // unread. The first two get a space, which lets the script loop on, and the third gets Ctrl-A.
    if (s.p.pc.crt.CharAt(61, 1) == 'A' && !s.m.machine().keyboard.Available()) {
      ++messages;
      s.m.machine().keyboard.PushText(messages < 3 ? " " : "\x01");
    }
  };
  // A width of 0 is refused on each pass, so the loop has no end of its own and the run returns
  // only if Ctrl-A stops it.
  s.RunFile(
      "|LABEL A\r\n"
      "|FIELD,1,1,0,1\r\n"
      "|GOTO A\r\n");
  EXPECT_EQ(messages, 3) << "the third answer, Ctrl-A, ended the run";
  EXPECT_FALSE(s.m.machine().keyboard.Available());
}

}  // namespace
}  // namespace quorvel
