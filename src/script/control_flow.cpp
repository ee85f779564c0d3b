#include "script/control_flow.h"

#include "app/command_file.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "expr/expression.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr std::size_t kScanNameLength = 40;   // reading ahead matches names this long
constexpr std::size_t kRightTextLength = 40;  // the right-hand text of an IF comparison

BlockReader& ReaderOf(Program& p, ScriptRunner& r) {
  return r.inlineSource ? p.commandFile.reader : r.reader;
}

bool StartsWith(const LineText& text, std::string_view prefix) {
  return text.OwnStartsWith(prefix);
}

// Cuts count characters from the front of CurrentLine (none for a count of 0 or less).
void Cut(LineText& line, int count) {
  if (count > 0) line.Delete(1, static_cast<std::size_t>(count));
}

bool Compare(char opLetter, int order) {
  switch (opLetter) {
    case 'E':
      return order == 0;
    case 'N':
      return order != 0;
    case 'L':
      return order < 0;
    case 'G':
      return order > 0;
    default:
      return false;  // an operator word that is none of EQ, NE, LT, GT holds for nothing
  }
}

// "text" op "text": the left text up to its closing quote, the right one cut to 40.
bool CompareTexts(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  line.Delete(1, 1);
  const std::size_t leftClose = line.OwnPos('"');
  const Text left = leftClose == 0 ? line.View() : line.Copy(1, leftClose - 1);
  SkipPast(p, '"', 0);
  r.opLetter = line.OwnAt(1);
  SkipPast(p, ' ', 2);
  line.Delete(1, 1);  // the right text's opening quote
  const std::size_t rightClose = line.OwnPos('"');
  const BoundedText<kRightTextLength> right =
      rightClose == 0 ? std::string_view{} : line.Copy(1, rightClose - 1);
  return Compare(r.opLetter, left.View().compare(right.View()));
}

bool CompareNumbers(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  int end = 0;
  GETEXPR(p, 1, line, r.leftValue, end);
  SkipPast(p, ' ', end);
  r.opLetter = line.OwnAt(1);
  SkipPast(p, ' ', 2);
  GETEXPR(p, 1, line, r.rightValue, end);
  return Compare(r.opLetter, r.leftValue < r.rightValue ? -1 : r.leftValue > r.rightValue);
}

// How the part of an IF that is not to run ends, as far as its own line tells.
enum class LineSkip {
  kWithinLine,  // the whole IF is on the line; what is left of the line is the ELSE part
  kBlock,       // the line opens a block, skipped up to its ENDIF (or an ELSE)
  kNestedBlock  // an IF inside the skipped part opens a block: skipped up to its ENDIF
};

LineSkip SkipWithinLine(Program& p) {
  LineText& line = p.console.CurrentLine;
  for (bool nested = false;; nested = true) {
    if (line.OwnPos('|') == 0) return nested ? LineSkip::kNestedBlock : LineSkip::kBlock;
    if (CutElse(p, true)) {
      if (nested) line.Clear();  // only the outermost IF's ELSE part runs
      return LineSkip::kWithinLine;
    }
    // An inner IF without THEN stays as it was, and taking it again would never end: a
    // one-line IF is skipped whole.
    if (!IsIfLine(p) || (StartsWith(line, "IF") && line.OwnPos('|') != 0)) {
      line.Clear();
      return LineSkip::kWithinLine;
    }
  }
}

}  // namespace

ScriptPosition CurrentPosition(Program& p, ScriptRunner& r) {
  const BlockReader& reader = ReaderOf(p, r);
  return static_cast<ScriptPosition>(reader.blockStart + reader.position);
}

void SeekPosition(Program& p, ScriptRunner& r, ScriptPosition position) {
  BlockReader& reader = ReaderOf(p, r);
  const auto offset = static_cast<std::uint64_t>(position < 0 ? 0 : position);
  reader.file.Seek(offset / kCommandBlockSize * kCommandBlockSize);
  ReadCommandBlock(reader);
  reader.position = static_cast<std::uint16_t>(offset % kCommandBlockSize);
  // A jump back from the last line of a script file finds the file not exhausted after all:
  // a loop that ends the file goes round again.
  if (!r.inlineSource) r.fileEnded = false;
}

bool FindLabel(Program& p, ScriptRunner& r, bool seek, ScriptPosition position) {
  if (position == 0) {
    const auto it = r.labelIndex.find(p.console.CurrentLine.Str());
    if (it == r.labelIndex.end()) return false;
    position = r.labelList[it->second].number;
  }
  if (seek) SeekPosition(p, r, position);
  return true;
}

void RegisterLabel(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  TrimSpaces(line, 'L', 0);
  r.labelIndex.emplace(line.Str(), r.labelList.size());
  r.labelList.push_back({CurrentPosition(p, r), line});
}

bool ScanForLabel(Program& p, ScriptRunner& r, const Text& target) {
  LineText& line = p.console.CurrentLine;
  const BoundedText<kScanNameLength> wanted = target;
  bool match = false;
  while (!r.stopRun && !match) {
    ReadScriptLine(p, r, false);
    // |LABEL anywhere in the line names a label, also inside data text.
    const std::size_t at = line.OwnPos("|LABEL");
    if (at == 0) continue;
    line.Delete(1, at + 5);
    TrimSpaces(line, 'L', 0);
    if (!FindLabel(p, r, false, 0)) RegisterLabel(p, r);
    match = line == wanted;
  }
  if (!match) line = target;  // for the message
  return match;
}

void GotoLabel(Program& p, ScriptRunner& r) {
  if (FindLabel(p, r, true, 0)) return;
  const Text target = p.console.CurrentLine;
  if (ScanForLabel(p, r, target)) return;
  ShowMessage(p, MessageCode::kLabelNotFound);
}

bool EvaluateCondition(Program& p, ScriptRunner& r, char kind) {
  LineText& line = p.console.CurrentLine;
  switch (kind) {
    case 'C':  // a received character is waiting in the ring
      return p.serial.RingTail != p.serial.RingHead;
    case 'K':  // a key is waiting, and stays so
      return p.pc.crt.KeyPressed();
    case 'E':
      if (line.OwnAt(2) == 'X') {  // EXIST(name)
        SkipPast(p, '(', 0);
        const std::size_t close = line.OwnPos(')');
        const Text name = close == 0 ? std::string_view{} : line.Copy(1, close - 1);
        return CheckFileExists(p, 1, name);
      }
      // EOF: the INFILE file is at its end; before any INFILE OPEN there is nothing to read.
      return p.script.InFile.AtEnd();
    case '"':
      return CompareTexts(p, r);
    default:
      return CompareNumbers(p, r);  // a digit, "(" or "-"
  }
}

void IfCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  bool negate = false;
  if (StartsWith(line, "NOT")) {
    negate = true;
    line.Delete(1, 3);
    TrimSpaces(line, 'L', 0);
  }
  const char kind = line.OwnAt(1);
  const bool known = kind == 'C' || kind == 'K' || kind == 'E' || kind == '"' ||
                     (kind >= '0' && kind <= '9') || kind == '(' || kind == '-';
  if (!known) {
    ShowMessage(p, MessageCode::kIfSyntax);  // ends the run
    return;
  }
  bool holds = EvaluateCondition(p, r, kind);
  if (negate) holds = !holds;
  if (!holds) SkipIfBlock(p, r, true);
  if (const std::size_t bar = line.OwnPos('|'))
    line.Delete(1, bar);
  else
    line.Clear();
  if (!StartsWith(line, "IF")) CutElse(p, false);
}

bool CutElse(Program& p, bool takeElse) {
  LineText& line = p.console.CurrentLine;
  const std::size_t at = line.OwnPos("ELSE");
  if (at == 0) return false;
  if (takeElse)
    line.Delete(1, at + 4);  // through ELSE and the blank after it
  else
    line.Truncate(at >= 2 ? at - 2 : 0);  // from the character before ELSE on
  return true;
}

bool IsIfLine(Program& p) {
  LineText& line = p.console.CurrentLine;
  TrimSpaces(line, 'L', 0);
  if (line.OwnAt(1) == '|') {
    line.Delete(1, 1);
    TrimSpaces(line, 'L', 0);
  }
  if (!StartsWith(line, "IF")) return false;
  if (const std::size_t then = line.OwnPos("THEN")) line.Delete(1, then);
  return true;
}

void SkipIfBlock(Program& p, ScriptRunner& r, bool stopAtElse) {
  // Nested blocks are counted rather than entered by recursion, so that a script of IFs
  // nested without end costs no stack.
  LineText& line = p.console.CurrentLine;
  const LineSkip first = SkipWithinLine(p);
  if (first == LineSkip::kWithinLine) return;
  const bool elseEnds = stopAtElse && first == LineSkip::kBlock;
  int open = 1;  // blocks being skipped, each up to its ENDIF
  while (open > 0) {
    if (!r.stopRun) ReadScriptLine(p, r, false);
    if (r.stopRun) break;  // the end of the script ends every skip
    if (IsIfLine(p) && SkipWithinLine(p) != LineSkip::kWithinLine) {
      ++open;
      continue;
    }
    if (line.OwnPos("ENDIF") || (open == 1 && elseEnds && line.OwnPos("ELSE"))) --open;
  }
  line.Clear();
}

void ElseCommand(Program& p, ScriptRunner& r) {
  SkipIfBlock(p, r, false);
}

void LabelCommand(Program& p, ScriptRunner& r) {
  if (!FindLabel(p, r, true, 0)) RegisterLabel(p, r);
}

void GotoCommand(Program& p, ScriptRunner& r) {
  if (!p.console.CurrentLine.Empty()) GotoLabel(p, r);
}

void GosubCommand(Program& p, ScriptRunner& r) {
  if (r.gosubStack.size() >= kGosubDepthLimit) {
    ShowMessage(p, MessageCode::kGosubTooDeep);  // ends the run
    return;
  }
  r.gosubStack.push_back({CurrentPosition(p, r), {}});
  GotoLabel(p, r);
}

void ReturnCommand(Program& p, ScriptRunner& r) {
  if (r.gosubStack.empty()) {
    ShowMessage(p, MessageCode::kReturnWithoutGosub);
    return;
  }
  FindLabel(p, r, true, r.gosubStack.back().number);
  r.gosubStack.pop_back();
}

void LoopCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  SkipPast(p, 'C', 0);
  std::int16_t n = 0;
  int end = 0;
  GETEXPR(p, 1, line, n, end);
  Cut(line, end);  // the counter number and the character after it
  const bool up = line.OwnAt(1) == 'T';
  SkipPast(p, ' ', 0);
  std::int16_t limit = 0;
  GETEXPR(p, 1, line, limit, end);
  SkipPast(p, ' ', end);
  // A counter number outside C0..C31 counts nothing and jumps nowhere.
  if (n < 0 || n >= kTextVariableCount) return;
  std::int16_t& counter = p.shared.Counters[static_cast<std::size_t>(n)];
  counter = static_cast<std::int16_t>(up ? counter + 1 : counter - 1);
  if (up ? counter < limit : counter > limit) GotoLabel(p, r);
}

void ExitCommand(Program& p, ScriptRunner& r) {
  if (r.inlineSource)
    EndScript(p, r, false);  // reads up to the |EOF line
  else
    r.stopRun = true;
}

}  // namespace quorvel
