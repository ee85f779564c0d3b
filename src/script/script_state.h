// The script engine's state: the program-wide values that outlive a run, and the record of
// one run, which the ASCII send creates and drops.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_file_state.h"
#include "base/text.h"
#include "pc/dos.h"

namespace quorvel {

// A position in a script (the offset of the start of a line) is a file offset: it is held as
// wide as the file, so that labels and return points past the first 32 KiB work as any other.
using ScriptPosition = std::int64_t;

// One element of the label list and of the three stacks: a position (labels, GOSUB) or a
// counter value (PUSH C), and a name (labels) or a saved text (PUSH %).
struct ScriptNode {
  ScriptPosition number = 0;
  Text text;
};

// A GOSUB that never returns, in a loop, would grow the return stack without end; this many
// open calls end the run with a message instead.
constexpr std::size_t kGosubDepthLimit = 1000;
// The same for PUSH without POP: each of the text and counter stacks holds this many.
constexpr std::size_t kSavedValueLimit = 1000;

struct ScriptRunner {
  bool traceOn = false;       // command lines go to the screen and the trace file
  bool stopRun = false;       // the run ends after the current line
  bool noData = false;        // NO DATA: every line is a command
  bool inlineSource = false;  // the lines come from the command file, up to |EOF
  bool fileEnded = false;     // the script file is exhausted
  bool sendThisLine = false;  // the current line is data and still to be sent
  std::int16_t pace = 0;      // units of 100 ms before each line sent
  BlockReader reader;         // the script file and its block (type Y only)
  std::int16_t leftValue = 0;
  std::int16_t rightValue = 0;
  char opLetter = ' ';
  std::vector<ScriptNode> labelList;  // newest last; each name at most once
  // Where each name stands in labelList: a long script's labels are found without a search.
  std::unordered_map<std::string, std::size_t> labelIndex;
  std::vector<ScriptNode> gosubStack;
  std::vector<ScriptNode> textStack;
  std::vector<ScriptNode> counterStack;
  Text timeoutLabel;
  Text repeatWaitText;
  // Where the line in hand began in its file (the script file, or the command file of an
  // inline script), and that file's name: a fault names the line.
  ScriptPosition lineStart = 0;
  std::string sourceName;
  bool lineProblemShown = false;  // a line cut at 255 characters has been said with a key
};

struct ScriptState {
  // The line most recently read by INFILE with its read option; the expansion inserts it.
  Text InFileLine;
  // The text file of INFILE; not open until INFILE OPEN.
  pc::DosFile InFile;
  // Seconds of silence after which a wait gives up; TIMEOUT changes it for good.
  double WaitTimeout = 480;
  // MENU commands running inside one another (a script whose MENU S starts a script).
  int NestedMenus = 0;
  // The latest significant characters received during a WAIT or a CASE.
  Text ReceiveWindow;
  // The innermost run in progress (a MENU S inside a run starts another); none outside runs.
  ScriptRunner* ActiveRun = nullptr;
  // The operator's abort came during a run: every run in progress ends, its line unsent.
  bool RunAborted = false;
  // A script error was shown while the line in hand was read or run: nothing more of it runs.
  bool ErrorInLine = false;
  // What the WAIT or GET that ended by time-out in the line in hand waited for (empty when
  // none did).
  Text TimedOutWaitingFor;
};

}  // namespace quorvel
