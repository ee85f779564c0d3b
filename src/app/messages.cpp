#include "app/messages.h"

#include "app/console.h"
#include "app/program.h"
#include "base/control_codes.h"

namespace quorvel {

std::string MessageText(const Program& p, MessageCode code) {
  const std::string current = p.console.CurrentLine.Str();
  switch (code) {
    case MessageCode::kSelectFieldData:
      return "Use + or - to select field data. CR to end input.";
    case MessageCode::kSyntaxError:
      return "Syntax error. \"" + current + "\"";
    case MessageCode::kFieldLimit:
      return "MAX number of screen fields exceeded.";
    case MessageCode::kChoiceLimit:
      return "MAX number of field choices exceeded.";
    case MessageCode::kFieldOutOfRange:
      return "Screen field out of range. \"" + current + "\"";
    case MessageCode::kIfSyntax:
      return "Syntax error in IF statement.";
    case MessageCode::kLabelNotFound:
      return "Label " + current + " not found.";
    case MessageCode::kReturnWithoutGosub:
      return "RETURN without a GOSUB.";
    case MessageCode::kPopTextWithoutPush:
      return "POP % without a PUSH % .";
    case MessageCode::kPopCounterWithoutPush:
      return "POP C without a PUSH C .";
    case MessageCode::kNoSuchFile:
      return "No file with the name " + current + " exists.";
    case MessageCode::kComspecNotFound:
      return "COMSPEC not found. QUORVEL abort.";
    case MessageCode::kCaseLimit:
      return "MAX number of CASE string exceeded.";
    case MessageCode::kGosubTooDeep:
      return "Too many GOSUBs without a RETURN.";
    case MessageCode::kPushTooDeep:
      return "Too many PUSHes without a POP.";
    case MessageCode::kMenuTooDeep:
      return "Too many MENU commands inside each other.";
    default:
      return "";
  }
}

namespace {

// The message line's text on row 1 of the window in the alternate pair, with the bell;
// "Any key to continue" and a key (type-ahead discarded) when wait; then the row cleared in
// the main background, the colours as they were. Gives the key that answered (0 for none).
char MessageLine(Program& p, std::string_view text, bool wait) {
  pc::Crt& crt = p.pc.crt;
  const bool wasMain = p.console.ColourSchemeMain;
  if (wasMain) ToggleColours(p);  // the message line uses the alternate pair
  crt.GotoXY(1, 1);
  crt.ClrEol();
  crt.Bell();
  crt.Write(text);
  if (!wait) {
    if (wasMain) ToggleColours(p);
    return 0;
  }
  crt.GotoXY(61, 1);
  crt.Write("Any key to continue");
  // While a command file runs nobody may be there: the run goes on after a while.
  const char answer = KeyWithinUnattendedWait(p) ? crt.ReadKey() : '\0';
  while (crt.KeyPressed())
    crt.ReadKey();  // type-ahead is discarded
  ToggleColours(p);
  crt.GotoXY(1, 1);
  crt.ClrEol();
  if (!wasMain) ToggleColours(p);
  return answer;
}

void EndRunForError(Program& p) {
  p.flags.TimeoutArmed = false;
  p.flags.TimeoutFlag = true;
  p.console.CurrentLine.Clear();
  p.script.ErrorInLine = true;
}

void ShowAndWait(Program& p, std::string_view text) {
  // Ctrl-A that answers a message still aborts the script at its next poll: a script that
  // loops over a message (a FIELD it keeps refusing) could otherwise never be stopped.
  if (MessageLine(p, text, true) == kCtrlA && !p.forms.ScreenInputMode)
    p.pc.machine.keyboard.Push(pc::CharKey(kCtrlA));
  if (p.forms.ScreenInputMode) p.upCalls.ShowFormHint(p);
}

}  // namespace

void ShowMessage(Program& p, MessageCode code) {
  const std::string text = MessageText(p, code);
  if (IsScriptError(code)) EndRunForError(p);
  ShowAndWait(p, text);
  if (code == MessageCode::kComspecNotFound) p.pc.dos.Exit(1, text);
}

namespace {

// A text of the program's own making that may hold a script's line: one row of the message
// line, its control characters (a received CR or BEL) shown as blanks.
std::string OneRow(std::string_view text) {
  std::string row(text.substr(0, 79));
  for (char& c : row)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return row;
}

}  // namespace

void ShowMessageAndWait(Program& p, std::string_view text) {
  ShowAndWait(p, OneRow(text));
}

void ShowScriptError(Program& p, std::string_view text) {
  EndRunForError(p);
  ShowAndWait(p, OneRow(text));
}

namespace {

void OnTheMessageLine(Program& p, std::string_view text, bool wait) {
  pc::Crt& crt = p.pc.crt;
  const int left = crt.WindowLeft(), top = crt.WindowTop();
  const int right = crt.WindowRight(), bottom = crt.WindowBottom();
  const int x = crt.WhereX(), y = crt.WhereY();
  const std::uint8_t attr = crt.TextAttr();
  crt.Window(1, 1, 80, 25);
  MessageLine(p, text, wait);
  crt.SetTextAttr(attr);
  crt.Window(left, top, right, bottom);
  crt.GotoXY(x, y);
}

}  // namespace

void ShowOutcome(Program& p, std::string_view text) {
  OnTheMessageLine(p, text, false);
}

void ShowFailure(Program& p, std::string_view text) {
  // In host mode nobody may be at the keyboard: the line stays until something draws over it.
  OnTheMessageLine(p, text.substr(0, 59), !p.flags.HostModeActive);
}

}  // namespace quorvel
