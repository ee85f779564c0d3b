#include "script/menu.h"

#include "app/command_file.h"
#include "app/main_menu.h"
#include "app/program.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr std::size_t kSwitchArgumentLength = 80;

}  // namespace

void RunMenuCommand(Program& p, ScriptRunner& r) {
  Text& line = p.console.CurrentLine;
  const char letter = line.First();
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
  p.commandFile.PendingLine = line.Copy(2, Text::MaxLength());
  MenuCommand(p, letter);
}

}  // namespace quorvel
