#include "script/line_processing.h"

#include "app/command_file.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "expr/expand.h"
#include "expr/expression.h"
#include "forms/screen_input.h"
#include "script/command_table.h"
#include "script/keywords.h"
#include "script/output_files.h"
#include "script/waiting.h"

namespace quorvel {
namespace {

constexpr std::size_t kPairFieldLength = 5;

bool StartsWith(const Text& text, std::string_view prefix) {
  return text.View().starts_with(prefix);
}

// The kind of a line, by its first character.
enum class LineKind { kData, kCommand, kRepeatWait, kCapture, kSaveFile };

// A line is data unless it begins with one of the four marks; with NO DATA every line is a
// command, and the three other marks lose their meaning.
LineKind ClassifyLine(const Text& line, bool noData) {
  if (noData) return LineKind::kCommand;
  switch (line.First()) {
    case '|':
      return LineKind::kCommand;
    case '{':
      return LineKind::kRepeatWait;
    case '~':
      return LineKind::kCapture;
    case '\\':
      return LineKind::kSaveFile;
    default:
      return LineKind::kData;  // also the empty line, and one that begins with a blank
  }
}

void TraceLine(Program& p, const Text& line) {
  p.pc.crt.WriteLn(line);
  if (p.flags.TraceFileOpen) p.files.TraceFile.WriteLine(line);
}

// A command line after its bar: IF chains, ON TIMEOUT and REPEAT WAIT before the table.
void RunCommandLine(Program& p, ScriptRunner& r) {
  Text& line = p.console.CurrentLine;
  for (;;) {
    TrimSpaces(line, 'L', 0);
    if (StartsWith(line, "IF")) {
      ExecuteCommand(p, r, command::kIf, 3);
      continue;  // the IF left what is to run next
    }
    if (StartsWith(line, "ON TIMEOUT")) {
      ExecuteCommand(p, r, command::kOnTimeout, 11);
    } else if (StartsWith(line, "REPEAT WAIT")) {
      r.repeatWaitText = line.Copy(13, Text::MaxLength());
    } else if (!line.Empty() && line.First() != '*') {
      // A word that is no keyword (ENDIF, a word in lower case) does nothing.
      if (const Keyword* keyword = LookupKeyword(line))
        ExecuteCommand(p, r, keyword->number, keyword->offset);
    }
    return;
  }
}

}  // namespace

void StartScriptRun(Program& p, ScriptRunner& r) {
  const bool inlineSource = r.inlineSource;
  BlockReader reader = std::move(r.reader);
  r = ScriptRunner{};
  r.inlineSource = inlineSource;
  r.reader = std::move(reader);
  ClearFields(p);  // every run defines its own form
  p.flags.TimeoutArmed = false;
  p.flags.TimeoutFlag = false;
}

void ReadScriptLine(Program& p, ScriptRunner& r, bool expand) {
  Text& line = p.console.CurrentLine;
  line.Clear();
  if (r.inlineSource) {
    // The command file may have ended (or been left) under the run: nothing more to read.
    if (!p.flags.CommandFileActive) {
      r.stopRun = true;
      return;
    }
    char unused = ' ';
    CommandFileGet(p, expand, false, unused, line);
    if (StartsWith(line, "|EOF") || p.commandFile.CommandFileEnded || !p.flags.CommandFileActive)
      r.stopRun = true;
    return;
  }
  if (r.fileEnded) {
    r.stopRun = true;
    return;
  }
  ReadCommandLine(line, r.reader, r.fileEnded);
  if (expand) ExpandText(p, line);
}

void ProcessScriptLine(Program& p, ScriptRunner& r) {
  Text& line = p.console.CurrentLine;
  const LineKind kind = ClassifyLine(line, r.noData);
  if (kind == LineKind::kData) return;
  r.sendThisLine = false;
  if (r.traceOn) TraceLine(p, line);
  // With NO DATA a line without its bar is a command line as it stands.
  if (!r.noData || line.First() == '|') line.Delete(1, 1);
  switch (kind) {
    case LineKind::kRepeatWait:
      r.repeatWaitText = line;
      break;
    case LineKind::kCapture:
      WriteToSaveFile(p);
      break;
    case LineKind::kSaveFile:
      NewSaveFile(p);
      break;
    case LineKind::kCommand:
      RunCommandLine(p, r);
      break;
    case LineKind::kData:
      break;
  }
  line.Clear();
}

void ExecuteCommand(Program& p, ScriptRunner& r, int number, std::uint8_t offset) {
  Text& line = p.console.CurrentLine;
  line.Delete(1, offset);
  // ECHO keeps the character after its word: it tells ECHO from ECHONR.
  if (number != command::kEcho) TrimSpaces(line, 'L', 0);
  CommandFor(number)(p, r);
  if (number != command::kIf) line.Clear();
}

void BuildTextValue(Program& p) {
  Text& line = p.console.CurrentLine;
  Text result;
  while (!line.Empty()) {
    TrimSpaces(line, 'L', 0);
    if (line.Empty()) break;
    if (line.First() == '"') {
      line.Delete(1, 1);
      const std::size_t close = line.Pos('"');
      if (close == 0) {
        line.Clear();  // an unterminated quote: the rest is dropped
      } else {
        result += line.Copy(1, close - 1);
        line.Delete(1, close);
      }
    } else {
      std::int16_t code = 0;
      int last = 0;
      GETINT(p, 1, line, code, last);
      result += static_cast<char>(code & 0xFF);
      line.Delete(1, static_cast<std::size_t>(last) + 1);  // the number and its separator
    }
  }
  line = result;
}

void SkipPast(Program& p, char separator, int count) {
  Text& line = p.console.CurrentLine;
  if (count == 0) {
    if (const std::size_t at = line.Pos(separator)) line.Delete(1, at);
  } else if (count > 0) {
    line.Delete(1, static_cast<std::size_t>(count));
  }
  TrimSpaces(line, 'L', 0);
}

bool ParseCommaPair(Program& p, std::int16_t& first, std::int16_t& second) {
  Text& line = p.console.CurrentLine;
  SkipPast(p, ',', 0);
  std::size_t comma = line.Pos(',');
  const BoundedText<kPairFieldLength> firstField =
      comma == 0 ? line.View() : line.Copy(1, comma - 1);
  SkipPast(p, ',', 0);
  comma = line.Pos(',');
  BoundedText<kPairFieldLength> secondField;
  if (comma == 0) {
    secondField = line.View();
    line.Clear();
  } else {
    secondField = line.Copy(1, comma - 1);
    SkipPast(p, ',', static_cast<int>(comma));
  }
  const bool ok = ConvertNumber(firstField, first) == 0 && ConvertNumber(secondField, second) == 0;
  if (!ok) ShowMessage(p, MessageCode::kSyntaxError);
  return ok;
}

void EndScript(Program& p, ScriptRunner& r, bool release) {
  if (!r.inlineSource) {
    r.reader.file.Close();
    // While a command file runs the trace goes on across runs, up to the file's end.
    if (!p.flags.CommandFileActive && p.flags.TraceFileOpen) {
      p.files.TraceFile.Close();
      p.flags.TraceFileOpen = false;
    }
  } else {
    // The rest of the inline text up to its |EOF line is no menu input.
    while (!r.stopRun)
      ReadScriptLine(p, r, false);
  }
  if (release) {
    r.labelList.clear();
    r.labelIndex.clear();
    r.gosubStack.clear();
    r.textStack.clear();
    r.counterStack.clear();
  }
}

void BegDataCommand(Program& p, ScriptRunner& r) {
  // The block's lines are sent as they stand: never commands, never expanded.
  Text& line = p.console.CurrentLine;
  for (;;) {
    ReadScriptLine(p, r, false);
    if (line.Pos("ENDDATA")) return;
    SendScriptLine(p, r, true);
    if (r.stopRun) return;  // the line that ended the script went out too
  }
}

void NoDataCommand(Program&, ScriptRunner& r) {
  r.noData = true;
}

}  // namespace quorvel
