#include "app/messages.h"

#include "app/console.h"
#include "app/program.h"

namespace quorvel {

std::string MessageText(const Program& p, MessageCode code) {
  const std::string current = p.console.CurrentLine.Str();
  switch (code) {
    case MessageCode::kSelectFieldData:
      return "Use + or - to select field data. CR to end input.";
    case MessageCode::kSyntaxError:
      return "Syntax error. \"" + current + "\"";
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
    default:
      return "";
  }
}

void ShowMessage(Program& p, MessageCode code) {
  pc::Crt& crt = p.pc.crt;
  const bool wasMain = p.console.ColourSchemeMain;
  if (wasMain) ToggleColours(p);  // the message line uses the alternate pair
  crt.GotoXY(1, 1);
  crt.ClrEol();
  crt.Bell();
  crt.Write(MessageText(p, code));
  if (IsScriptError(code)) {
    p.flags.TimeoutArmed = false;
    p.flags.TimeoutFlag = true;
    p.console.CurrentLine.Clear();
  }
  crt.GotoXY(61, 1);
  crt.Write("Any key to continue");
  crt.ReadKey();
  while (crt.KeyPressed())
    crt.ReadKey();  // type-ahead is discarded
  ToggleColours(p);
  crt.GotoXY(1, 1);
  crt.ClrEol();
  if (!wasMain) ToggleColours(p);
  if (p.flags.ScreenInputActive) crt.Write("F10 to end screen input.");
  if (code == MessageCode::kComspecNotFound) p.pc.dos.Exit(1, MessageText(p, code));
}

}  // namespace quorvel
