#include "app/command_file.h"
#include "app/console.h"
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

}  // namespace

void AsciiSend(Program& p, bool inlineSource) {
  ScriptRunner r;
  r.inlineSource = inlineSource;
  if (!inlineSource && !OpenScriptFile(p, r)) return;
  StartScriptRun(p, r);
  // A plain text upload started inside this run is paced as the run's own lines are.
  ScriptRunner* const outer = p.transfer.RunInForce;
  p.transfer.RunInForce = &r;
  p.console.ColourSchemeMain = true;
  if (p.flags.DisplayOn) p.pc.crt.ClrScr();

  // In host mode the caller names the file, and may have put it there by an upload: its lines
  // go out as text, neither expanded nor run, so that no caller's text drives the program
  // (its variables, its environment, its commands).
  const bool interpret = !p.flags.HostModeActive;
  const Text& line = p.console.CurrentLine;
  while (!r.stopRun) {
    // A line run is work done: the machine is not to take the run's key checks for an idle
    // program and sleep until the next second between two lines.
    p.pc.machine.NoteProgramActivity();
    if (Poll(p)) break;
    ReadScriptLine(p, r, interpret);
    r.sendThisLine = true;
    if (interpret) ProcessScriptLine(p, r);
    if (p.flags.TimeoutFlag) {
      p.flags.TimeoutFlag = false;
      if (!p.flags.TimeoutArmed) break;
      TakeTimeoutJump(p, r);  // nothing of this line is sent
      continue;
    }
    if (r.sendThisLine && line != "ZSI") SendScriptLine(p, r, true);
  }
  p.transfer.RunInForce = outer;
  EndScript(p, r, true);
}

}  // namespace quorvel
