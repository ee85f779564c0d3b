#include <string>
#include <string_view>

#include "app/command_file.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "script/line_processing.h"
#include "script/waiting.h"
#include "terminal/poll.h"
#include "transfer/transfer_menus.h"

namespace quorvel {
namespace {

// A file that exists but cannot be read is reported as a failed transfer.
bool OpenScriptFile(Program& p, ScriptRunner& r) {
  const Text& name = p.console.AnswerLine;
  if (p.pc.dos.OpenRead(name, r.reader.file) == pc::dos::kOk) {
    ReadCommandBlock(r.reader);
    return true;
  }
  p.pc.crt.Write('\a');
  p.pc.crt.WriteLn("Cannot open " + name.Str());
  p.flags.TimeoutFlag = true;
  if (!p.flags.HostModeActive && !p.flags.CommandFileActive) AnyKey(p);
  return false;
}

// The name a message gives the script by: the file's name as it was asked for, without the
// directory (a command file is named by its path).
std::string NameForMessages(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A WAIT that ended by time-out with no ON TIMEOUT in force ends the run: that is said, and
// the exit status tells whoever ran the program unattended that a dialogue failed.
void ReportUnhandledTimeout(Program& p) {
  const Text& waitedFor = p.script.TimedOutWaitingFor;
  // A script error has been shown already; a failed transfer (a MENU R) has said so itself.
  if (waitedFor.Empty() || p.script.ErrorInLine) return;
  ShowMessageAndWait(p, "Time-out waiting for " + waitedFor.Str());
  p.shared.ExitCode = kWaitTimedOutExitStatus;
}

}  // namespace

void AsciiSend(Program& p, bool inlineSource) {
  ScriptRunner r;
  r.inlineSource = inlineSource;
  if (!inlineSource && !OpenScriptFile(p, r)) return;
  StartScriptRun(p, r);
  r.sourceName =
      NameForMessages(inlineSource ? p.commandFile.reader.file.Path() : p.console.AnswerLine.Str());
  p.console.ColourSchemeMain = true;
  if (p.flags.DisplayOn) p.pc.crt.ClrScr();

  // In host mode the caller names the file, and may have put it there by an upload: its lines
  // go out as text, neither expanded nor run, so that no caller's text drives the program
  // (its variables, its environment, its commands).
  const bool interpret = !p.flags.HostModeActive;
  ScriptRunner* const outer = p.script.ActiveRun;
  if (!outer) p.script.RunAborted = false;
  p.script.ActiveRun = &r;
  const LineText& line = p.console.CurrentLine;
  while (!r.stopRun) {
    // A line run is work done: the machine is not to take the run's key checks for an idle
    // program and sleep until the next second between two lines.
    p.pc.machine.NoteActivity();
    if (Poll(p) || p.script.RunAborted) break;
    ReadScriptLine(p, r, interpret);
    r.sendThisLine = true;
    if (interpret) ProcessScriptLine(p, r);
    // Ctrl-A in a wait of this line (or of a run that a MENU of it started) ends the run.
    if (p.script.RunAborted) break;
    if (p.flags.TimeoutFlag) {
      p.flags.TimeoutFlag = false;
      if (!p.flags.TimeoutArmed) {
        ReportUnhandledTimeout(p);
        break;
      }
      p.script.TimedOutWaitingFor.Clear();
      TakeTimeoutJump(p, r);  // nothing of this line is sent
      continue;
    }
    if (r.sendThisLine && line != "ZSI") SendScriptLine(p, r, true);
  }
  EndScript(p, r, true);
  p.script.ActiveRun = outer;
  if (!outer) p.script.RunAborted = false;
}

}  // namespace quorvel
