#include "script/output_files.h"

#include <algorithm>
#include <string>

#include "app/capture.h"
#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "expr/expression.h"
#include "host/auto_dial.h"
#include "pc/crt.h"
#include "script/line_processing.h"
#include "script/variables.h"

namespace quorvel {
namespace {

constexpr const char* kTraceFileName = "QUORVEL.DF";

bool TakeNoLineEnd(LineText& line) {
  if (!line.OwnStartsWith("NR")) return false;
  line.Delete(1, 3);  // NR and the blank after it
  return true;
}

void StartTrace(Program& p) {
  if (p.flags.TraceFileOpen) return;
  pc::Dos& dos = p.pc.dos;
  if (dos.Append(kTraceFileName, p.files.TraceFile) == pc::dos::kOk ||
      dos.Create(kTraceFileName, p.files.TraceFile) == pc::dos::kOk)
    p.flags.TraceFileOpen = true;
  else
    ShowFailure(p, std::string("Cannot write ") + kTraceFileName);
}

// A coordinate of GOTOXY: its low 8 bits, kept inside the window.
int Clipped(std::int16_t value, int size) {
  return std::clamp(value & 0xFF, 1, size);
}

}  // namespace

void WriteToSaveFile(Program& p) {
  if (!p.flags.CaptureOn) return;  // the items are not even read
  BuildTextValue(p);
  if (!p.script.ErrorInLine) SaveFileWrite(p, p.console.CurrentLine);
}

void NewSaveFile(Program& p) {
  // A name is all the line holds: the blanks around it are no part of it.
  LineText& name = p.console.CurrentLine;
  TrimSpaces(name, 'L', 0);
  TrimSpaces(name, 'R', 0);
  OpenSaveFile(p, name);
}

Text ReadInFileLine(Program& p) {
  // A line longer than a text is cut, and the rest of it skipped, as a text-file read does.
  // CR, LF and CR LF each end a line; the byte after a lone CR is the next line's first.
  pc::DosFile& file = p.script.InFile;
  Text line;
  std::uint8_t byte = 0;
  while (file.Read(&byte, 1) == 1 && byte != '\n') {
    if (byte == '\r') {
      const std::uint64_t next = file.Tell();
      if (file.Read(&byte, 1) == 1 && byte != '\n') file.Seek(next);
      break;
    }
    line += static_cast<char>(byte);
  }
  return line;
}

void EchoCommand(Program& p, ScriptRunner& r) {
  LineText& line = p.console.CurrentLine;
  pc::Crt& crt = p.pc.crt;
  if (TakeNoLineEnd(line)) {
    crt.Write(line);
    return;
  }
  line.Delete(1, 1);  // the blank after ECHO; a second one is text
  if (!line.AnyReceived() && (line == "ON" || line == "OFF")) {
    r.traceOn = line == "ON";
    if (r.traceOn) StartTrace(p);
    return;
  }
  crt.WriteLn(line);
}

void WriteCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  const bool lineEnd = !TakeNoLineEnd(line);
  if (!p.flags.CaptureOn) return;
  BuildTextValue(p);
  if (p.script.ErrorInLine) return;
  if (lineEnd) line += "\r\n";
  SaveFileWrite(p, line);
}

void ClsCommand(Program& p, ScriptRunner&) {
  p.pc.crt.TextBackground(p.console.MainBackground);
  p.pc.crt.ClrScr();
}

void BeepCommand(Program& p, ScriptRunner&) {
  p.pc.crt.Write(kBell);
}

void GotoXYCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  std::int16_t x = 0;
  int end = 0;
  GETEXPR(p, 1, line, x, end);
  SkipPast(p, ' ', end);  // the expression and the comma after it
  const std::int16_t y = ExpressionAtStart(p);
  // Off the screen is the nearest cell on it: nothing is ever written outside the window.
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(Clipped(x, crt.WindowRight() - crt.WindowLeft() + 1),
             Clipped(y, crt.WindowBottom() - crt.WindowTop() + 1));
}

void InFileCommand(Program& p, ScriptRunner&) {
  LineText& line = p.console.CurrentLine;
  pc::DosFile& file = p.script.InFile;
  switch (line.OwnAt(1)) {
    case 'O': {
      SkipPast(p, ' ', 0);
      file.Close();  // a file still open from before is done with
      // A directory, or a file that cannot be read, is no file to read lines from.
      if (!FileExists(p, line) || p.pc.dos.OpenRead(line, file) != pc::dos::kOk)
        ShowMessage(p, MessageCode::kNoSuchFile);  // shows the name; ends the run
      break;
    }
    case 'C':
      file.Close();
      break;
    case 'R': {
      SkipPast(p, '%', 0);
      if (line.OwnAt(1) == 'R') {
        p.script.InFileLine = ReadInFileLine(p);
      } else {
        Text* variable = VariableAt(p, ExpressionAtStart(p));
        const Text read = ReadInFileLine(p);
        if (variable) *variable = read;
      }
      break;
    }
    default:
      break;
  }
}

void HangupCommand(Program& p, ScriptRunner&) {
  ModemReset(p);
}

}  // namespace quorvel
