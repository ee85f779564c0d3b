#include "script/command_table.h"

#include <array>

#include "forms/screen_input.h"
#include "script/control_flow.h"
#include "script/keywords.h"
#include "script/line_processing.h"
#include "script/menu.h"
#include "script/output_files.h"
#include "script/variables.h"
#include "script/waiting.h"

namespace quorvel {
namespace {

// Every command has its handler; a number outside the table (none the lookup gives) does
// nothing rather than index past it.
void NoCommand(Program&, ScriptRunner&) {}

// Indexed by command number: 0 is IF, 1..43 the keyword table's entries, 44 ON TIMEOUT.
constexpr std::array<CommandHandler, command::kCount> kHandlers = {
    IfCommand,         // 0  IF condition [THEN] |command [ELSE |command], or a block
    BeepCommand,       // 1  BEEP: the console's bell
    BegDataCommand,    // 2  BEGDATA: lines up to ENDDATA are sent as they stand
    BreakCommand,      // 3  BREAK: a break signal on the line
    CaseCommand,       // 4  CASE: text=label lines up to ENDCASE; waits for one of them
    ChrPaceCommand,    // 5  CHRPACE n: milliseconds before each character sent
    ClearCommand,      // 6  CLEAR %a,%b / Ca,Cb / F / T / A
    ClsCommand,        // 7  CLS, in the main background
    DecCommand,        // 8  DEC Cn
    DelayCommand,      // 9  DELAY n: seconds, with nothing taken from the line meanwhile
    DeleteCommand,     // 10 DELETE %n,start,count
    EchoCommand,       // 11 ECHO text, ECHONR text, ECHO ON, ECHO OFF (the trace)
    ElseCommand,       // 12 ELSE: the part before it ran, so the rest up to ENDIF is skipped
    ExitCommand,       // 13 EXIT: the run ends after this line
    FieldCommand,      // 14 FIELD,col,row,width,n[,R or L[,prompt]]: a field of the form
    GetCommand,        // 15 GET count %n, GET L %n: received characters into a variable
    GosubCommand,      // 16 GOSUB label
    GotoCommand,       // 17 GOTO label
    GotoXYCommand,     // 18 GOTOXY x,y, kept on the screen
    HangupCommand,     // 19 HANGUP: DTR dropped, the modem reset
    IdleCommand,       // 20 IDLE n: until the line has been quiet for n seconds
    IncCommand,        // 21 INC Cn
    InFileCommand,     // 22 INFILE OPEN name, INFILE READ %n or %R, INFILE CLOSE
    InsertCommand,     // 23 INSERT text,%n,position
    LabelCommand,      // 24 LABEL name
    LoopCommand,       // 25 LOOP Cn TO limit label (another word than TO counts down)
    RunMenuCommand,    // 26 MENU x answers: main-menu command x
    MultifCommand,     // 27 MULTIF,n,text items: one more choice for %n's field
    NoDataCommand,     // 28 NO DATA: every line from here on is a command
    PaceCommand,       // 29 PACE n: n x 100 ms before each line sent
    PadCommand,        // 30 PAD %n,side,length
    PopCommand,        // 31 POP %n, POP Cn
    PushCommand,       // 32 PUSH %n, PUSH Cn
    ReadKbdCommand,    // 33 READKBD %n (a line), READKBD C %n (one key)
    ReadScrCommand,    // 34 READSCR: the form, filled at the keyboard until F10
    ReturnCommand,     // 35 RETURN: back to the line after the GOSUB
    SendCommand,       // 36 SEND [NR] text items
    SetCommand,        // 37 SET %n=, Cn=, K=, P[port]=, M[seg:off]=, B=, F=, S=, E=, O=, R=
    TimeoutCommand,    // 38 TIMEOUT n: seconds of silence before a wait gives up
    TrimCommand,       // 39 TRIM %n,side,length
    UpStrCommand,      // 40 UPSTR %n
    WaitCommand,       // 41 WAIT text
    WriteCommand,      // 42 WRITE [NR] text items, into the save file while capturing
    LabelCommand,      // 43 |LABEL name, the same as LABEL
    OnTimeoutCommand,  // 44 ON TIMEOUT label: where a time-out continues; empty disarms
};

}  // namespace

CommandHandler CommandFor(int number) {
  if (number < 0 || number >= command::kCount) return NoCommand;
  return kHandlers[static_cast<std::size_t>(number)];
}

}  // namespace quorvel
