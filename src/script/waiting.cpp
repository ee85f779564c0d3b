#include "script/waiting.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "expr/expression.h"
#include "script/control_flow.h"
#include "script/line_processing.h"
#include "script/variables.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

constexpr std::size_t kCaseWindowLength = 80;
constexpr std::size_t kCaseEntryLength = 30;
constexpr std::size_t kCaseEntryLimit = 17;
constexpr std::size_t kCaseLabelLength = 40;
constexpr std::int16_t kLineModeMaximum = 255;

// What ReceiveAndShow delivered that counts for a wait: it has dropped NUL and DEL already;
// line ends do not count either, so a prompt split by CR LF still matches.
bool Significant(std::uint16_t got, char ch) {
  return got != 0 && ch != '\r' && ch != kLineFeed && ch != 127;
}

// The window of the latest characters, at most length long.
void Slide(Text& window, std::size_t length, char ch) {
  if (length == 0) return;
  if (window.Length() >= length) window.Delete(1, window.Length() - length + 1);
  window += ch;
}

// One turn of a wait for the line: what came, and whether it counts. A character that counts
// restarts the inactivity time-out.
struct Received {
  char ch = 0;
  bool any = false;  // a byte came, counted or not (a line feed ends GET L)
  bool significant = false;
};

Received ReceiveForWait(Program& p) {
  Received in;
  std::uint16_t got = 0;
  ReceiveAndShow(p, in.ch, got);
  in.any = got != 0;
  in.significant = Significant(got, in.ch);
  if (in.significant) ElapsedSeconds(p, true);
  return in;
}

bool TimedOut(Program& p) {
  return ElapsedSeconds(p, false) > p.script.WaitTimeout;
}

// A pause of the run (DELAY, PACE) that the operator's Ctrl-A ends, and the run with it. The
// pause takes no other key: what is typed meanwhile stays for whatever reads the keyboard next.
void PauseUnlessAborted(Program& p, std::uint32_t ms) {
  constexpr std::uint32_t kSliceMs = 100;
  pc::Machine& m = p.pc.machine;
  for (std::uint32_t done = 0; done < ms && !p.script.RunAborted; done += kSliceMs) {
    if (m.keyboard.Holds(kCtrlA)) {
      while (p.pc.crt.ReadKey() != kCtrlA) {
      }  // the keys typed before the abort go with it
      p.script.RunAborted = true;
      return;
    }
    p.pc.crt.Delay(std::min(kSliceMs, ms - done));
  }
}

}  // namespace

void WaitForText(Program& p, ScriptRunner& r, const Text& text) {
  if (text.Empty()) {
    r.repeatWaitText.Clear();
    return;
  }
  Text& window = p.script.ReceiveWindow;
  ElapsedSeconds(p, true);
  window.Clear();
  for (;;) {
    if (Poll(p)) return;
    const Received in = ReceiveForWait(p);
    if (in.significant) Slide(window, text.Length(), in.ch);
    p.flags.TimeoutFlag = TimedOut(p);
    if (window == text || p.flags.TimeoutFlag) {
      // What a time-out that nothing handles will name.
      if (p.flags.TimeoutFlag)
        p.script.TimedOutWaitingFor = text;
      else
        p.script.TimedOutWaitingFor.Clear();
      return;
    }
  }
}

void SendScriptLine(Program& p, ScriptRunner& r, bool newline) {
  // Sent even when the prompt did not come: the loop acts on that time-out after the next line.
  if (!r.repeatWaitText.Empty()) WaitForText(p, r, Text(r.repeatWaitText));
  if (r.pace > 0) PauseUnlessAborted(p, static_cast<std::uint32_t>(r.pace) * 100);
  // The operator stopped the run, or a fault in the line ends it: the line is not sent.
  if (p.script.RunAborted || p.script.ErrorInLine) return;
  const LineText& line = p.console.CurrentLine;
  SendText(p, newline, line);
  if (p.flags.CaptureOn) SaveFileWrite(p, newline ? line.Str() + "\r\n" : line.Str());
}

void TakeTimeoutJump(Program& p, ScriptRunner& r) {
  p.console.CurrentLine = r.timeoutLabel;
  GotoLabel(p, r);
}

void WaitCommand(Program& p, ScriptRunner& r) {
  WaitForText(p, r, Text(p.console.CurrentLine));  // literally: no quotes, trailing blanks count
}

void SendCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  const bool newline = !line.OwnStartsWith("NR");
  if (!newline) line.Delete(1, 3);
  BuildTextValue(p);
  SendScriptLine(p, r, newline);
}

void PaceCommand(Program& p, ScriptRunner& r) {
  r.pace = ExpressionAtStart(p);
}

void ChrPaceCommand(Program& p, ScriptRunner&) {
  // A negative pace is no pause, as for PACE.
  const std::int16_t ms = ExpressionAtStart(p);
  p.serial.SendPace = static_cast<std::uint16_t>(ms < 0 ? 0 : ms);
}

void DelayCommand(Program& p, ScriptRunner&) {
  // A plain pause: received bytes wait in the ring, and only Ctrl-A is looked for.
  const std::int16_t seconds = ExpressionAtStart(p);
  if (seconds > 0) PauseUnlessAborted(p, static_cast<std::uint32_t>(seconds) * 1000);
}

void TimeoutCommand(Program& p, ScriptRunner&) {
  p.script.WaitTimeout = ExpressionAtStart(p);
}

void OnTimeoutCommand(Program& p, ScriptRunner& r) {
  p.flags.TimeoutArmed = !p.console.CurrentLine.Empty();
  r.timeoutLabel = p.console.CurrentLine;
}

void IdleCommand(Program& p, ScriptRunner& r) {
  const double saved = p.script.WaitTimeout;
  p.script.WaitTimeout = ExpressionAtStart(p);
  WaitForText(p, r, Text(kIdleText));
  p.flags.TimeoutFlag = false;  // quiet is what IDLE waits for: no time-out handling
  p.script.TimedOutWaitingFor.Clear();
  p.script.WaitTimeout = saved;
}

void BreakCommand(Program& p, ScriptRunner&) {
  SendBreak(p);
}

void GetCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  const bool lineMode = line.OwnAt(1) == 'L';
  const std::int16_t maximum = lineMode ? kLineModeMaximum : ExpressionAtStart(p);
  SkipPast(p, '%', 0);
  Text unused;  // where the characters go for a number that names no variable
  Text* variable = VariableAt(p, ExpressionAtStart(p));
  Text& into = variable ? *variable : unused;
  into.Clear();
  int count = 0;
  ElapsedSeconds(p, true);
  for (;;) {
    const Received in = ReceiveForWait(p);
    if (in.significant) {
      into.AppendReceived(in.ch);  // text from the line: never the script's own syntax
      ++count;
    }
    if (in.any && lineMode && in.ch == kLineFeed) count = maximum;
    p.flags.TimeoutFlag = TimedOut(p);
    if (Poll(p) || p.flags.TimeoutFlag || count == maximum) break;
  }
  // A GET that nothing handles ends the run as a WAIT does, and says so in the same way: a
  // run that ended without its answer is not to pass for one that got it. A count of 0 or
  // below reads until the line is quiet, which is then no failure to name.
  if (p.flags.TimeoutFlag && (lineMode || maximum > 0))
    p.script.TimedOutWaitingFor = lineMode ? std::string("a line (GET L)")
                                           : std::to_string(maximum) + " characters (GET, " +
                                                 std::to_string(count) + " came)";
  else
    p.script.TimedOutWaitingFor.Clear();
}

void CaseCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  Text& window = p.script.ReceiveWindow;
  std::vector<BoundedText<kCaseEntryLength>> entries;
  window.Clear();
  while (!r.stopRun && !line.View().starts_with("ENDCASE")) {
    ReadScriptLine(p, r, true);
    if (line.OwnAt(1) == '|') line.Delete(1, 1);
    TrimSpaces(line, 'L', 0);
    if (line.OwnStartsWith("ENDCASE")) break;
    entries.emplace_back(line);
    if (entries.size() > kCaseEntryLimit) {
      ShowMessage(p, MessageCode::kCaseLimit);  // ends the run
      return;
    }
  }

  ElapsedSeconds(p, true);
  const BoundedText<kCaseEntryLength>* hit = nullptr;
  while (!hit) {
    if (Poll(p)) return;
    const Received in = ReceiveForWait(p);
    if (in.significant) {
      Slide(window, kCaseWindowLength, in.ch);
      // Every entry is tried; a later one that also matches wins. An entry without a text
      // before its "=" never matches.
      for (const auto& entry : entries) {
        const std::size_t equals = entry.OwnPos('=');
        if (equals > 1 && window.Pos(entry.Copy(1, equals - 1))) hit = &entry;
      }
    }
    if (!hit && TimedOut(p)) return;  // the run goes on after ENDCASE; no time-out handling
  }
  const std::size_t equals = hit->OwnPos('=');
  line = BoundedText<kCaseLabelLength>(hit->Sub(equals + 1, kCaseEntryLength));
  GotoLabel(p, r);
}

}  // namespace quorvel
