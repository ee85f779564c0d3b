#include "app/messages.h"

#include "app/console.h"
#include "app/program.h"

namespace quorvel {

std::string MessageText(const Program& p, std::uint16_t code) {
  const std::string current = p.console.CurrentLine.Str();
  switch (code) {
    case 3:
      return "Use + or - to select field data. CR to end input.";
    case 5:
      return "Syntax error. \"" + current + "\"";
    case 10:
      return "Syntax error in IF statement.";
    case 11:
      return "Label " + current + " not found.";
    case 12:
      return "RETURN without a GOSUB.";
    case 13:
      return "POP % without a PUSH % .";
    case 14:
      return "POP C without a PUSH C .";
    case 15:
      return "No file with the name " + current + " exists.";
    case 16:
      return "COMSPEC not found. QUORVEL abort.";
    case 17:
      return "MAX number of CASE string exceeded.";
    case 18:
      return "Too many GOSUBs without a RETURN.";
    default:
      return "";
  }
}

void ShowMessage(Program& p, std::uint16_t code) {
  pc::Crt& crt = p.pc.crt;
  const bool wasMain = p.console.ColourSchemeMain;
  if (wasMain) ToggleColours(p);  // the message line uses the alternate pair
  crt.GotoXY(1, 1);
  crt.ClrEol();
  crt.Bell();
  crt.Write(MessageText(p, code));
  if (code > 9) {
    p.flags.TimeoutArmed = false;
    p.flags.TimeoutFlag = true;
    p.console.CurrentLine.Clear();
  }
  crt.GotoXY(61, 1);
  crt.Write("Any key to continue");
  crt.ReadKey();
  while (crt.KeyPressed()) crt.ReadKey();  // type-ahead is discarded
  ToggleColours(p);
  crt.GotoXY(1, 1);
  crt.ClrEol();
  if (!wasMain) ToggleColours(p);
  if (p.flags.ScreenInputActive) crt.Write("F10 to end screen input.");
  if (code == message::kComspecNotFound) p.pc.dos.Exit(1, MessageText(p, code));
}

}  // namespace quorvel
