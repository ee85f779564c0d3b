// Labels, jumps, subroutines, the counting loop and IF. A script is not compiled: a jump
// moves the read position of the script's line reader to the line after the label line, and
// labels not met yet are found by reading ahead.
#pragma once

#include "script/script_state.h"

namespace quorvel {

struct Program;

// The offset of the next character the script's line reader will read.
ScriptPosition CurrentPosition(Program& p, ScriptRunner& r);
void SeekPosition(Program& p, ScriptRunner& r, ScriptPosition position);
// position 0: looks CurrentLine up as a label name (and takes its position). True when
// found, or when a position was given; then, with seek, the reader moves there.
bool FindLabel(Program& p, ScriptRunner& r, bool seek, ScriptPosition position);
void RegisterLabel(Program& p, ScriptRunner& r);
bool ScanForLabel(Program& p, ScriptRunner& r, const Text& target);
// Continues the run after the label named by CurrentLine, or ends it with message 11.
void GotoLabel(Program& p, ScriptRunner& r);

bool EvaluateCondition(Program& p, ScriptRunner& r, char kind);
void SkipIfBlock(Program& p, ScriptRunner& r, bool stopAtElse);
bool CutElse(Program& p, bool takeElse);
bool IsIfLine(Program& p);

// The commands of this group.
void IfCommand(Program& p, ScriptRunner& r);
void ElseCommand(Program& p, ScriptRunner& r);
void LabelCommand(Program& p, ScriptRunner& r);
void GotoCommand(Program& p, ScriptRunner& r);
void GosubCommand(Program& p, ScriptRunner& r);
void ReturnCommand(Program& p, ScriptRunner& r);
void LoopCommand(Program& p, ScriptRunner& r);
void ExitCommand(Program& p, ScriptRunner& r);

}  // namespace quorvel
