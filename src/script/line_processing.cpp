#include "script/line_processing.h"

#include <cstdio>
#include <string>

#include "app/command_file.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "expr/expand.h"
#include "expr/expression.h"
#include "forms/screen_input.h"
#include "script/control_flow.h"
#include "script/keywords.h"
#include "script/output_files.h"
#include "script/waiting.h"

namespace quorvel {
namespace {

constexpr std::size_t kPairFieldLength = 5;

// The syntax of a line is made of its own characters: what came from the line (an answer a
// script stored with GET) is text wherever it lands, never a mark, a keyword or a quote.
bool StartsWith(const LineText& text, std::string_view prefix) {
  return text.OwnStartsWith(prefix);
}

// The kind of a line, by its first character.
enum class LineKind { kData, kCommand, kRepeatWait, kCapture, kSaveFile };

// A line is data unless it begins with one of the four marks; with NO DATA every line is a
// command, and the three other marks lose their meaning.
LineKind ClassifyLine(const LineText& line, bool noData) {
  if (noData) return LineKind::kCommand;
  switch (line.OwnAt(1)) {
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

// A comment that runs long is still a comment: its cut loses nothing.
bool IsComment(const LineText& line) {
  if (line.First() != '|') return false;
  const auto rest = line.View().find_first_not_of(' ', 1);
  return rest != std::string_view::npos && line.At(rest + 1) == '*';
}

void NoteIfCut(Program& p, const BlockReader& reader, const LineText& line) {
  if (reader.lineCut && !IsComment(line)) NoteLineProblem(p, "longer than 255 characters: cut");
}

void TraceLine(Program& p, std::string_view line) {
  p.pc.crt.WriteLn(line);
  if (p.flags.TraceFileOpen) p.files.TraceFile.WriteLine(line);
}

// A command line after its bar: IF chains, ON TIMEOUT and REPEAT WAIT before the table.
void RunCommandLine(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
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
      // A word that is no keyword (ENDIF, a word in lower case) does nothing; nor does one
      // that came from the line.
      if (const Keyword* keyword = LookupKeyword(line.View().substr(0, line.OwnPrefixLength())))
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
  p.script.TimedOutWaitingFor.Clear();
}

void ReadScriptLine(Program& p, ScriptRunner& r, bool expand) {
  LineText& line = p.console.CurrentLine;
  line.Clear();
  p.script.ErrorInLine = false;
  if (r.inlineSource) {
    // The command file may have ended (or been left) under the run: nothing more to read.
    if (!p.flags.CommandFileActive) {
      r.stopRun = true;
      return;
    }
    BlockReader& reader = p.commandFile.reader;
    if (p.commandFile.PendingLine.Empty()) r.lineStart = CurrentPosition(p, r);
    reader.lineCut = false;
    char unused = ' ';
    CommandFileGet(p, expand, false, unused, line);
    if (StartsWith(line, "|EOF") || p.commandFile.CommandFileEnded || !p.flags.CommandFileActive)
      r.stopRun = true;
    NoteIfCut(p, reader, line);
  } else {
    if (r.fileEnded) {
      r.stopRun = true;
      return;
    }
    r.lineStart = CurrentPosition(p, r);
    Text read;  // a line of the file is at most a text
    ReadCommandLine(read, r.reader, r.fileEnded);
    line = read;
    NoteIfCut(p, r.reader, line);
    if (expand) ExpandText(p, line);
  }
  // A script error while the line was expanded (a counter reference with no number) ends the
  // run: what the expansion left of the line is not run.
  if (p.script.ErrorInLine) line.Clear();
}

std::string ScriptLinePlace(Program& p, const ScriptRunner& r) {
  const pc::DosFile& file = r.inlineSource ? p.commandFile.reader.file : r.reader.file;
  // The line number is counted afresh from the start of the file: jumps move the reader, and
  // a fault is rare. CR, LF and CR LF each end a line, as the reader takes them.
  long number = 1;
  if (std::FILE* f = std::fopen(file.Path().c_str(), "rb")) {
    int previous = 0;
    for (ScriptPosition at = 0; at < r.lineStart; ++at) {
      const int c = std::fgetc(f);
      if (c == EOF) break;
      if (c == '\n' || (previous == '\r' && c != '\n')) ++number;
      previous = c;
    }
    if (previous == '\r' && r.lineStart > 0) ++number;
    std::fclose(f);
  }
  return r.sourceName + " line " + std::to_string(number);
}

bool EndRunOnFault(Program& p, std::string_view message) {
  if (!p.script.ActiveRun) return false;
  ShowScriptError(p, ScriptLinePlace(p, *p.script.ActiveRun) + ": " + std::string(message));
  return true;
}

void NoteLineProblem(Program& p, std::string_view what) {
  ScriptRunner* r = p.script.ActiveRun;
  if (!r) return;
  // The first one waits to be read; a file of long lines would otherwise want a key for each.
  const std::string text = ScriptLinePlace(p, *r) + ": " + std::string(what);
  if (r->lineProblemShown) {
    ShowOutcome(p, text);
  } else {
    r->lineProblemShown = true;
    ShowMessageAndWait(p, text);
  }
}

void ProcessScriptLine(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  const LineKind kind = ClassifyLine(line, r.noData);
  if (kind == LineKind::kData) {
    // A data line is a text: what its expansion took past 255 characters is not sent.
    if (line.Length() > Text::MaxLength()) {
      NoteLineProblem(p, "expanded past 255 characters: cut");
      line.Truncate(Text::MaxLength());
    }
    return;
  }
  r.sendThisLine = false;
  if (r.traceOn) TraceLine(p, line);
  // With NO DATA a line without its bar is a command line as it stands.
  if (!r.noData || line.OwnAt(1) == '|') line.Delete(1, 1);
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
  LineText& line = p.console.CurrentLine;
  line.Delete(1, offset);
  // ECHO keeps the character after its word: it tells ECHO from ECHONR.
  if (number != command::kEcho) TrimSpaces(line, 'L', 0);
  CommandFor(number)(p, r);
  if (number != command::kIf) line.Clear();
}

void BuildTextValue(Program& p) {
  LineText& line = p.console.CurrentLine;
  LineText result;  // the value is a text: what passes 255 characters is cut, and said
  while (!line.Empty()) {
    TrimSpaces(line, 'L', 0);
    if (line.Empty()) break;
    if (line.OwnAt(1) == '"') {
      line.Delete(1, 1);
      const std::size_t close = line.OwnPos('"');
      if (close == 0) {
        line.Clear();  // an unterminated quote: the rest is dropped
      } else {
        result += line.Sub(1, close - 1);
        line.Delete(1, close);
      }
    } else {
      std::int16_t code = 0;
      int last = 0;
      GETINT(p, 1, line, code, last);
      if (p.script.ErrorInLine) return;  // no number: the run ends, and nothing is built
      result += static_cast<char>(code & 0xFF);
      line.Delete(1, static_cast<std::size_t>(last) + 1);  // the number and its separator
    }
  }
  if (result.Length() > Text::MaxLength()) {
    NoteLineProblem(p, "text items past 255 characters: cut");
    result.Truncate(Text::MaxLength());
  }
  line = result;
}

void SkipPast(Program& p, char separator, int count) {
  LineText& line = p.console.CurrentLine;
  if (count == 0) {
    if (const std::size_t at = line.OwnPos(separator)) line.Delete(1, at);
  } else if (count > 0) {
    line.Delete(1, static_cast<std::size_t>(count));
  }
  TrimSpaces(line, 'L', 0);
}

bool ParseCommaPair(Program& p, std::int16_t& first, std::int16_t& second) {
  LineText& line = p.console.CurrentLine;
  SkipPast(p, ',', 0);
  std::size_t comma = line.OwnPos(',');
  const BoundedText<kPairFieldLength> firstField = comma == 0 ? line : line.Sub(1, comma - 1);
  SkipPast(p, ',', 0);
  comma = line.OwnPos(',');
  BoundedText<kPairFieldLength> secondField;
  if (comma == 0) {
    secondField = line;
    line.Clear();
  } else {
    secondField = line.Sub(1, comma - 1);
    SkipPast(p, ',', static_cast<int>(comma));
  }
  // A field that holds characters from the line is no number of the script's.
  const auto number = [](const BoundedText<kPairFieldLength>& field, std::int16_t& value) {
    return !field.AnyReceived() && ConvertNumber(field, value) == 0;
  };
  const bool ok = number(firstField, first) && number(secondField, second);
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
  LineText& line = p.console.CurrentLine;
  for (;;) {
    ReadScriptLine(p, r, false);
    if (line.Pos("ENDDATA")) return;
    SendScriptLine(p, r, true);
    if (r.stopRun || p.script.RunAborted) return;  // the line that ended the script went out too
  }
}

void NoDataCommand(Program&, ScriptRunner& r) {
  r.noData = true;
}

}  // namespace quorvel
