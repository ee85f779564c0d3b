// The script's dialogue with the line: waiting for a text with an inactivity time-out, the
// ON TIMEOUT handler, sending a line with its pacing and its prompt, and the commands built
// on them. A time-out measures silence: every significant character restarts the clock.
#pragma once

#include "base/text.h"
#include "script/script_state.h"

namespace quorvel {

struct Program;

// Waits until the text has arrived (its characters in a row, CR, LF and DEL between them
// ignored), an abort, or WaitTimeout seconds of silence (TimeoutFlag set). An empty text
// switches the REPEAT WAIT prompt off instead.
void WaitForText(Program& p, ScriptRunner& r, const Text& text);
// Sends CurrentLine: after the REPEAT WAIT prompt and the PACE pause, with CR LF if newline,
// and into the save file while capture is on.
void SendScriptLine(Program& p, ScriptRunner& r, bool newline);
// A time-out while ON TIMEOUT is armed: the run continues at its label.
void TakeTimeoutJump(Program& p, ScriptRunner& r);

// The exit status after a WAIT or GET that ended by time-out with no ON TIMEOUT in force (until the
// script sets another with SET R): an unattended log-on that failed says so to its caller.
constexpr int kWaitTimedOutExitStatus = 4;

// The 17 characters IDLE waits for: carriage returns never enter the window of received
// text, so no remote can ever send it, and IDLE ends only by silence (or an abort).
inline constexpr char kIdleText[] = "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r";
static_assert(sizeof kIdleText - 1 == 17);

// The commands of this group.
void WaitCommand(Program& p, ScriptRunner& r);
void SendCommand(Program& p, ScriptRunner& r);
void PaceCommand(Program& p, ScriptRunner& r);
void ChrPaceCommand(Program& p, ScriptRunner& r);
void DelayCommand(Program& p, ScriptRunner& r);
void TimeoutCommand(Program& p, ScriptRunner& r);
void OnTimeoutCommand(Program& p, ScriptRunner& r);
void IdleCommand(Program& p, ScriptRunner& r);
void BreakCommand(Program& p, ScriptRunner& r);
void GetCommand(Program& p, ScriptRunner& r);
void CaseCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
