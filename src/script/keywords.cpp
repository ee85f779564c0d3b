#include "script/keywords.h"

#include "forms/screen_input.h"
#include "script/control_flow.h"
#include "script/line_processing.h"
#include "script/menu.h"
#include "script/output_files.h"
#include "script/variables.h"
#include "script/waiting.h"

namespace quorvel {
namespace {

// No word is the beginning of another, so at most one entry matches a line. "GOTO " has its
// blank so that GOTOX is no command; the bar form of LABEL is the only one not in letters.
constexpr std::array<Keyword, 43> kKeywords = {{
    {"BEEP", 1, 4, BeepCommand},        // the console's bell
    {"BEGDATA", 2, 7, BegDataCommand},  // lines up to ENDDATA are sent as they stand
    {"BREAK", 3, 5, BreakCommand},      // a break signal on the line
    {"CASE", 4, 4, CaseCommand},        // text=label lines up to ENDCASE; waits for one of them
    {"CHRPACE", 5, 7, ChrPaceCommand},  // n: milliseconds before each character sent
    {"CLEAR", 6, 5, ClearCommand},      // %a,%b / Ca,Cb / F / T / A
    {"CLS", 7, 3, ClsCommand},          // in the main background
    {"DEC", 8, 5, DecCommand},          // Cn
    {"DELAY", 9, 6, DelayCommand},      // n: seconds, with nothing taken from the line meanwhile
    {"DELETE", 10, 8, DeleteCommand},   // %n,start,count
    {"ECHO", 11, 4, EchoCommand},       // text, ECHONR text, ECHO ON, ECHO OFF (the trace)
    {"ELSE", 12, 4, ElseCommand},    // the part before it ran, so the rest up to ENDIF is skipped
    {"EXIT", 13, 4, ExitCommand},    // the run ends after this line
    {"FIELD", 14, 5, FieldCommand},  // FIELD,col,row,width,n[,R or L[,prompt]]: a field of the form
    {"GET", 15, 4, GetCommand},      // count %n, GET L %n: received characters into a variable
    {"GOSUB", 16, 6, GosubCommand},  // label
    {"GOTO ", 17, 5, GotoCommand},   // label
    {"GOTOXY", 18, 7, GotoXYCommand},    // x,y, kept on the screen
    {"HANGUP", 19, 6, HangupCommand},    // DTR dropped, the modem reset
    {"IDLE", 20, 5, IdleCommand},        // n: until the line has been quiet for n seconds
    {"INC", 21, 5, IncCommand},          // Cn
    {"INFILE", 22, 7, InFileCommand},    // OPEN name, INFILE READ %n or %R, INFILE CLOSE
    {"INSERT", 23, 7, InsertCommand},    // text,%n,position
    {"LABEL", 24, 6, LabelCommand},      // name
    {"LOOP", 25, 5, LoopCommand},        // Cn TO limit label (another word than TO counts down)
    {"MENU", 26, 5, RunMenuCommand},     // x answers: main-menu command x
    {"MULTIF", 27, 6, MultifCommand},    // MULTIF,n,text items: one more choice for %n's field
    {"NO DATA", 28, 7, NoDataCommand},   // every line from here on is a command
    {"PACE", 29, 5, PaceCommand},        // n: n x 100 ms before each line sent
    {"PAD", 30, 3, PadCommand},          // %n,side,length
    {"POP", 31, 3, PopCommand},          // %n, POP Cn
    {"PUSH", 32, 4, PushCommand},        // %n, PUSH Cn
    {"READKBD", 33, 7, ReadKbdCommand},  // %n (a line), READKBD C %n (one key)
    {"READSCR", 34, 7, ReadScrCommand},  // the form, filled at the keyboard until F10
    {"RETURN", 35, 6, ReturnCommand},    // back to the line after the GOSUB
    {"SEND", 36, 4, SendCommand},        // [NR] text items
    {"SET", 37, 3, SetCommand},  // %n=, Cn=, K=, P[port]=, M[seg:off]=, B=, F=, S=, E=, O=, R=
    {"TIMEOUT", 38, 8, TimeoutCommand},  // n: seconds of silence before a wait gives up
    {"TRIM", 39, 4, TrimCommand},        // %n,side,length
    {"UPSTR", 40, 6, UpStrCommand},      // %n
    {"WAIT", 41, 5, WaitCommand},        // text
    {"WRITE", 42, 5, WriteCommand},      // [NR] text items, into the save file while capturing
    {"|LABEL", 43, 7, LabelCommand},     // name, the same as LABEL
}};

// The lookup halves its way through the words, and a command's number is its place.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i].number != static_cast<int>(i) + 1) return false;
    if (i > 0 && !(kKeywords[i - 1].word < kKeywords[i].word)) return false;
  }
  return true;
}
static_assert(InOrder(), "the keywords are in ascending order and numbered 1..43 in turn");
static_assert(kKeywords[command::kBegData - 1].word == "BEGDATA");
static_assert(kKeywords[command::kEcho - 1].word == "ECHO");
static_assert(kKeywords[command::kNoData - 1].word == "NO DATA");

// Every command has its handler; a number outside the table (none the lookup gives) does
// nothing rather than index past it.
void NoCommand(Program&, ScriptRunner&) {}

}  // namespace

const std::array<Keyword, 43> KeywordTable = kKeywords;

const Keyword* LookupKeyword(std::string_view line, int* probes) {
  // A search that halves its step from entry 21; once the step is down to one it may take
  // five more such steps. That reaches every entry and looks at no more than nine.
  constexpr int kMinimumSteps = 5;
  int at = 21;
  int step = 21;
  int minimumSteps = 0;
  if (probes) *probes = 0;
  for (;;) {
    step /= 2;
    if (step == 0) {
      step = 1;
      ++minimumSteps;
    }
    const Keyword& entry = KeywordTable[static_cast<std::size_t>(at - 1)];
    if (probes) ++*probes;
    const std::string_view front = line.substr(0, entry.word.size());
    if (front == entry.word) return &entry;
    at += entry.word < front ? step : -step;
    if (minimumSteps >= kMinimumSteps || at < 1 || at > static_cast<int>(KeywordTable.size()))
      return nullptr;
  }
}

CommandHandler CommandFor(int number) {
  // IF condition [THEN] |command [ELSE |command], or a block.
  if (number == command::kIf) return IfCommand;
  // ON TIMEOUT label: where a time-out continues; empty disarms.
  if (number == command::kOnTimeout) return OnTimeoutCommand;
  if (number < 1 || number > static_cast<int>(KeywordTable.size())) return NoCommand;
  return KeywordTable[static_cast<std::size_t>(number - 1)].handler;
}

}  // namespace quorvel
