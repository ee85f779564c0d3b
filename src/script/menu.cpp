#include "script/menu.h"

#include "app/command_file.h"
#include "app/messages.h"
#include "app/program.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr std::size_t kSwitchArgumentLength = 80;
// A script that starts itself through MENU S would go deeper without end, until the stack
// is gone; this many levels end the innermost run with a message instead.
constexpr int kNestedMenuLimit = 16;

}  // namespace

void RunMenuCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  // A menu letter that came from the line is none: the line's text never picks a command.
  const char letter = line.OwnAt(1);
  if (letter == '\0') return;
  if (p.script.NestedMenus >= kNestedMenuLimit) {
    ShowMessage(p, MessageCode::kMenuTooDeep);  // ends the run
    return;
  }
  if (letter == 'X' || letter == 'x') {
    // Another command file takes over: this run ends first, so that the new file is not read
    // as the rest of an inline script. Ending the run reads lines, so the argument is kept.
    const BoundedText<kSwitchArgumentLength> argument = line;
    EndScript(p, r, true);
    r.stopRun = true;
    p.commandFile.CommandFileEnded = false;
    line = argument;
  }
  // The answers reach the command as the command file's pending input; the menu command
  // takes them from there while a command file is active.
  p.commandFile.PendingLine = line.Sub(2, Text::MaxLength());
  ++p.script.NestedMenus;
  p.upCalls.MenuCommand(p, letter);
  --p.script.NestedMenus;
}

}  // namespace quorvel
