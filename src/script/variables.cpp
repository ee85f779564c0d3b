/*
 * Carries out the script commands that change text variables, counters, ports, memory and
 * settings. The operands are read from CurrentLine from left to right: a helper cuts the line
 * through a separator and evaluates the number now at its start, so the calls must follow the
 * order in which the operands stand. Numbers become pointers into p.shared through VariableAt and
 * CounterAt, and a null result makes a command leave its target alone. Pushed values sit on the
 * ScriptRunner's stacks instead, so they belong to one run.
 */
#include "script/variables.h"

#include <algorithm>

#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "expr/expression.h"
#include "forms/screen_input.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr std::size_t kLongestText = Text::MaxLength();

// The line is cut up to the separator but not past the number, so the next call finds its own
// separator further on.
std::int16_t NumberAfter(Program& p, char separator) {
  SkipPast(p, separator, 0);
  return ExpressionAtStart(p);
}

// SET %n= and SET Cn=: n stands between the letter and the "=".
void SetVariableOrCounter(Program& p, char letter) {
  LineText& line = p.console.CurrentLine;
  std::int16_t n = 0;
  int end = 0;
  GETEXPR(p, 2, line, n, end);
  // With "%5= abc", n is 5 and the "=" stands at 3, so three characters go and " abc" is stored,
  // leading blank included.
  line.Delete(1, line.OwnPos('='));  // the blanks after the "=" belong to the value
  if (letter == '%') {
    if (Text* variable = VariableAt(p, n)) *variable = line;
  } else {
    const std::int16_t value = ExpressionAtStart(p);
    if (std::int16_t* counter = CounterAt(p, n)) *counter = value;
  }
}

// SET P[port]=value and SET M[segment:offset]=value, on the virtual PC's ports and memory.
void SetPortOrMemory(Program& p, ScriptRunner& r, char letter) {
  r.leftValue = NumberAfter(p, '[');
  if (letter == 'M') r.rightValue = NumberAfter(p, ':');
  const auto value = static_cast<std::uint8_t>(NumberAfter(p, '='));
  // Expressions are signed 16-bit, so addresses from 0x8000 up arrive negative; the cast restores
  // them, -18432 becoming 0xB800.
  const auto left = static_cast<std::uint16_t>(r.leftValue);
  if (letter == 'M')
    p.pc.machine.memory.Write(left, static_cast<std::uint16_t>(r.rightValue), value);
  else
    p.pc.machine.Out(left, value);
}

// SET B=, F=, S=, E=, O=, R=: a setting, and the screen's colours as the settings now say.
void SetSetting(Program& p, char letter) {
  const std::int16_t value = NumberAfter(p, '=');
  ConsoleState& c = p.console;
  switch (letter) {
    case 'B':
      c.MainBackground = value & 0xFF;
      break;
    case 'F':
      c.NormalText = value & 0xFF;
      break;
    case 'S':
      c.AlternateBackground = value & 0xFF;
      break;
    case 'E':
      // Exactly 1 switches echo on; every other number switches it off.
      p.flags.EchoOn = value == 1;
      break;
    case 'O':
      // Only COM1 and COM2 exist: another number would select a port the driver cannot address.
      if (value == 1 || value == 2) p.serial.PortIndex = static_cast<std::uint8_t>(value - 1);
      break;
    default:  // 'R'
      p.shared.ExitCode = value;
      break;
  }
  // Reached for every letter, so E, O and R also put the stored text and background colours back
  // in force.
  p.pc.crt.TextBackground(c.MainBackground);
  p.pc.crt.TextColor(c.NormalText);
}

// Both bounds are inclusive and held within the existing numbers, which is why the pointers below
// are used without a null test. With 32 variables, "%30,%40" clears 30 and 31; a range whose first
// number exceeds its last clears nothing.
void ClearRange(Program& p, char separator) {
  const std::int16_t first = NumberAfter(p, separator);
  const std::int16_t last = NumberAfter(p, separator);
  const int from = std::max<int>(first, 0);
  const int to = std::min<int>(last, kTextVariableCount - 1);
  for (int n = from; n <= to; ++n) {
    if (separator == '%')
      VariableAt(p, n)->Clear();
    else
      *CounterAt(p, n) = 0;
  }
}

// TRIM and PAD: %n,side,length. Returns n; side in opLetter.
std::int16_t VariableSideLength(Program& p, ScriptRunner& r, std::int16_t& length) {
  // For "%3,L,10" this gives n = 3, then the cut at the comma leaves "L,10", so the side is L and
  // the length 10.
  const std::int16_t n = NumberAfter(p, '%');
  SkipPast(p, ',', 0);
  r.opLetter = p.console.CurrentLine.OwnAt(1);
  length = NumberAfter(p, ',');
  return n;
}

// A negative length counts as 0, so the conversion to an unsigned size cannot turn it into a huge
// one.
std::size_t LengthOf(std::int16_t length) {
  return static_cast<std::size_t>(std::clamp<int>(length, 0, kLongestText));
}

}  // namespace

Text* VariableAt(Program& p, int n) {
  // Tested while n is still signed: as an index, -1 would become an enormous number.
  if (n < 0 || n >= kTextVariableCount) return nullptr;
  return &p.shared.TextVariables[static_cast<std::size_t>(n)];
}

std::int16_t* CounterAt(Program& p, int n) {
  // Counters share the text variables' limit, so the Counters array must hold at least
  // kTextVariableCount elements.
  if (n < 0 || n >= kTextVariableCount) return nullptr;
  return &p.shared.Counters[static_cast<std::size_t>(n)];
}

std::int16_t ExpressionAtStart(Program& p) {
  std::int16_t value = 0;
  int end = 0;
  GETEXPR(p, 1, p.console.CurrentLine, value, end);
  return value;
}

void SetCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  // Must be read first, since the handlers below cut the line.
  const char letter = line.OwnAt(1);
  // Every form assigns what follows its "=": without one there is nothing to assign (and a
  // port or a memory byte would otherwise get the address as its value).
  if (line.OwnPos('=') == 0) return;
  switch (letter) {
    case '%':
    case 'C':
      SetVariableOrCounter(p, letter);
      break;
    case 'K':
      SkipPast(p, '=', 0);
      p.terminal.FunctionKeyFileName = line;
      break;
    case 'P':
    case 'M':
      SetPortOrMemory(p, r, letter);
      break;
    case 'B':
    case 'F':
    case 'S':
    case 'E':
    case 'O':
    case 'R':
      SetSetting(p, letter);
      break;
    default:
      break;
  }
}

void IncCommand(Program& p, ScriptRunner&) {
  std::int16_t n = 0;
  int last = 0;
  GETINT(p, 1, p.console.CurrentLine, n, last);
  // The sum is made as int and narrowed, so a counter at 32767 wraps to -32768.
  if (std::int16_t* counter = CounterAt(p, n)) *counter = static_cast<std::int16_t>(*counter + 1);
}

void DecCommand(Program& p, ScriptRunner&) {
  std::int16_t n = 0;
  int last = 0;
  GETINT(p, 1, p.console.CurrentLine, n, last);
  if (std::int16_t* counter = CounterAt(p, n)) *counter = static_cast<std::int16_t>(*counter - 1);
}

void PushCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  const char kind = line.OwnAt(1);
  // Drops the kind letter so that the number's expression starts the line.
  line.Delete(1, 1);
  std::vector<ScriptNode>& stack = kind == '%' ? r.textStack : r.counterStack;
  if (stack.size() >= kSavedValueLimit) {
    ShowMessage(p, MessageCode::kPushTooDeep);  // ends the run
    return;
  }
  const std::int16_t n = ExpressionAtStart(p);
  if (kind == '%') {
    if (const Text* variable = VariableAt(p, n)) stack.push_back({0, *variable});
  } else {
    // The counter's value travels in the node's number field, which is wider, so POP narrows it
    // back without loss.
    if (const std::int16_t* counter = CounterAt(p, n)) stack.push_back({*counter, {}});
  }
}

void PopCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  const char kind = line.OwnAt(1);
  line.Delete(1, 1);
  std::vector<ScriptNode>& stack = kind == '%' ? r.textStack : r.counterStack;
  if (stack.empty()) {
    ShowMessage(p, kind == '%' ? MessageCode::kPopTextWithoutPush
                               : MessageCode::kPopCounterWithoutPush);  // ends the run
    return;
  }
  const std::int16_t n = ExpressionAtStart(p);
  if (kind == '%') {
    Text* variable = VariableAt(p, n);
    // Leaving here keeps the saved value on the stack for a later POP; it is removed only once it
    // has been stored. The target need not be the variable that was pushed: PUSH %1 then POP %2
    // copies one to the other.
    if (!variable) return;
    *variable = stack.back().text;
  } else {
    std::int16_t* counter = CounterAt(p, n);
    if (!counter) return;
    *counter = static_cast<std::int16_t>(stack.back().number);
  }
  stack.pop_back();
}

void ClearCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  switch (line.OwnAt(1)) {
    case '%':
      ClearRange(p, '%');
      break;
    case 'C':
      ClearRange(p, 'C');
      break;
    case 'F':
      ClearFields(p);
      break;
    case 'T':
      p.flags.DisplayOn = true;
      p.flags.ViewFlag = false;
      break;
    case 'A':
      // ClearRange takes its bounds from CurrentLine and cuts it while reading, so the line is
      // written anew for each of the two calls. The 31 is a literal: a larger kTextVariableCount
      // would leave the higher numbers uncleared.
      line = "%0,%31";
      ClearRange(p, '%');
      line = "C0,C31";
      ClearRange(p, 'C');
      ClearFields(p);
      p.flags.DisplayOn = true;
      p.flags.ViewFlag = false;
      break;
    default:
      break;
  }
}

void InsertCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  const std::size_t comma = line.OwnPos(',');
  if (comma == 0) return;                    // no variable to insert into
  // Copied before the line is cut. For "abc,%4,2" the comma is at 4, the text is "abc", and "%4,2"
  // remains to give variable 4 and position 2.
  const Text text = line.Sub(1, comma - 1);  // its characters keep their origin
  line.Delete(1, comma);
  const std::int16_t n = NumberAfter(p, '%');
  const std::int16_t position = NumberAfter(p, ',');
  if (Text* variable = VariableAt(p, n))
    variable->Insert(text, static_cast<std::size_t>(std::max<int>(position, 1)));
}

void DeleteCommand(Program& p, ScriptRunner&) {
  const std::int16_t n = ExpressionAtStart(p);
  const std::int16_t start = NumberAfter(p, ',');
  const std::int16_t count = NumberAfter(p, ',');
  Text* variable = VariableAt(p, n);
  // A negative count must stop here, because as an unsigned size it would delete the rest of the
  // text. A start below 1 is moved to 1 without shortening the count: start -2 with count 3
  // removes the first three characters.
  if (!variable || count <= 0) return;
  variable->Delete(static_cast<std::size_t>(std::max<int>(start, 1)),
                   static_cast<std::size_t>(count));
}

void TrimCommand(Program& p, ScriptRunner& r) {
  std::int16_t length = 0;
  const std::int16_t n = VariableSideLength(p, r, length);
  if (Text* variable = VariableAt(p, n)) TrimSpaces(*variable, r.opLetter, LengthOf(length));
}

void PadCommand(Program& p, ScriptRunner& r) {
  std::int16_t length = 0;
  const std::int16_t n = VariableSideLength(p, r, length);
  // PadVariable gets the number, not the pointer, so the range is checked first; narrowed to 8
  // bits unchecked, 258 would pass for variable 2.
  if (VariableAt(p, n))
    PadVariable(p, r.opLetter, static_cast<std::uint8_t>(LengthOf(length)),
                static_cast<std::uint8_t>(n));
}

void UpStrCommand(Program& p, ScriptRunner&) {
  if (Text* variable = VariableAt(p, NumberAfter(p, '%'))) UpperCase(*variable);
}

void ReadKbdCommand(Program& p, ScriptRunner&) {
  // The keyboard, also while a command file answers the menus: the script asks the person.
  pc::Crt& crt = p.pc.crt;
  crt.Write("? ");
  // Looked at before the cut at "%" removes the letter.
  const bool oneKey = p.console.CurrentLine.OwnAt(1) == 'C';
  SkipPast(p, '%', 0);
  Text typed;
  if (oneKey) {
    const char key = crt.ReadKey();
    if (key == 0) {
      crt.ReadKey();  // an extended key is no character: its scan code is dropped
    } else {
      typed += key;
      // ReadKey does not echo, so the character is shown here.
      crt.Write(key);
    }
    crt.WriteLn();
  } else {
    typed = crt.ReadLine();
  }
  // The number is evaluated after the input, so the person is asked even when it names no
  // variable, and the answer is then dropped. An extended key in the one-key form leaves the
  // variable empty.
  if (Text* variable = VariableAt(p, ExpressionAtStart(p))) *variable = typed;
}

}  // namespace quorvel
