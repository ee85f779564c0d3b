#include "script/keywords.h"

namespace quorvel {

// No word is the beginning of another, so at most one entry matches a line. "GOTO " has its
// blank so that GOTOX is no command; the bar form of LABEL is the only one not in letters.
const std::array<Keyword, 43> KeywordTable = {{
    {"BEEP", 1, 4},   {"BEGDATA", 2, 7}, {"BREAK", 3, 5},    {"CASE", 4, 4},     {"CHRPACE", 5, 7},
    {"CLEAR", 6, 5},  {"CLS", 7, 3},     {"DEC", 8, 5},      {"DELAY", 9, 6},    {"DELETE", 10, 8},
    {"ECHO", 11, 4},  {"ELSE", 12, 4},   {"EXIT", 13, 4},    {"FIELD", 14, 5},   {"GET", 15, 4},
    {"GOSUB", 16, 6}, {"GOTO ", 17, 5},  {"GOTOXY", 18, 7},  {"HANGUP", 19, 6},  {"IDLE", 20, 5},
    {"INC", 21, 5},   {"INFILE", 22, 7}, {"INSERT", 23, 7},  {"LABEL", 24, 6},   {"LOOP", 25, 5},
    {"MENU", 26, 5},  {"MULTIF", 27, 6}, {"NO DATA", 28, 7}, {"PACE", 29, 5},    {"PAD", 30, 3},
    {"POP", 31, 3},   {"PUSH", 32, 4},   {"READKBD", 33, 7}, {"READSCR", 34, 7}, {"RETURN", 35, 6},
    {"SEND", 36, 4},  {"SET", 37, 3},    {"TIMEOUT", 38, 8}, {"TRIM", 39, 4},    {"UPSTR", 40, 6},
    {"WAIT", 41, 5},  {"WRITE", 42, 5},  {"|LABEL", 43, 7},
}};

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

}  // namespace quorvel
