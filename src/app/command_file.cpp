#include "app/command_file.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/console.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"

namespace quorvel {
namespace {

bool EndsLine(std::uint8_t b) {
  return b == '\r' || b == '\n' || b == 0 || b == kCtrlZ;
}

void CloseTraceFile(Program& p) {
  if (p.flags.TraceFileOpen) {
    p.files.TraceFile.Close();
    p.flags.TraceFileOpen = false;
  }
}

}  // namespace

void ReadCommandBlock(BlockReader& reader) {
  reader.block.fill(0);
  reader.blockStart = reader.file.Tell();
  std::size_t got = reader.file.Read(reader.block.data(), reader.block.size());
  reader.records = got > 0 ? 1 : 0;
  reader.position = 0;
}

void ReadCommandLine(Text& line, BlockReader& reader, bool& ended) {
  // A line that runs past the block continues in the next one; the loop stands for reading
  // the continuation again from position 0, so that a line of any length costs no stack.
  std::uint16_t& p = reader.position;
  line.Clear();
  reader.lineCut = false;
  for (;;) {
    reader.lineStart = p;
    while (p <= 127 && !EndsLine(reader.block[p]))
      ++p;
    const std::string_view part(
        reinterpret_cast<const char*>(reader.block.data()) + reader.lineStart,
        p - reader.lineStart);
    if (line.Length() + part.size() > Text::MaxLength()) reader.lineCut = true;
    line.Append(part);
    if (p <= 127 && (reader.block[p] == '\n' || reader.block[p] == '\r')) {
      // CR, LF and CR LF each end a line: a CR takes the LF after it, and nothing else.
      const bool carriageReturn = reader.block[p] == '\r';
      const bool lastByte = p == 127;
      ++p;
      if (carriageReturn && !lastByte && reader.block[p] == '\n') ++p;
      if (p == 128) {
        ReadCommandBlock(reader);
        // The LF of a CR LF whose CR was the block's last byte starts the next block.
        if (carriageReturn && lastByte && reader.block[0] == '\n') p = 1;
      }
    }
    if (p <= 127) {
      if (reader.block[p] == 0 || reader.block[p] == kCtrlZ) ended = true;
      return;
    }
    // The line ran to the end of the block: its continuation starts the next one.
    ReadCommandBlock(reader);
  }
}

template <std::size_t Max>
void CommandFileGet(Program& p, bool expand, bool oneCharacter, char& ch, BoundedText<Max>& text) {
  CommandFileState& cf = p.commandFile;
  // The end is taken only once the last line is used up: the flag is set as that line is
  // read, and the rest of it ("B2": the 2) still belongs to the program.
  if (cf.CommandFileEnded && cf.PendingLine.Empty()) {
    CloseTraceFile(p);
    p.flags.CommandFileActive = false;
    p.flags.DisplayOn = true;
    cf.reader.file.Close();
    cf.CommandFileEnded = false;
    return;
  }
  if (cf.PendingLine.Empty()) {
    Text read;  // a line of the file is at most a text
    ReadCommandLine(read, cf.reader, cf.CommandFileEnded);
    cf.PendingLine = read;
    if (expand) p.upCalls.ExpandText(p, cf.PendingLine);
  }
  if (oneCharacter) {
    if (!cf.PendingLine.Empty()) {
      // A letter that came from the line (a line such as |%1 after a script's GET) picks no
      // menu command and answers no question: it reads as a blank, which chooses nothing.
      ch = cf.PendingLine.Received(1) ? ' ' : cf.PendingLine.First();
      cf.PendingLine.Delete(1, 1);
    }
  } else {
    text = cf.PendingLine;
    cf.PendingLine.Clear();
  }
}

template void CommandFileGet(Program&, bool, bool, char&, Text&);
template void CommandFileGet(Program&, bool, bool, char&, LineText&);

void OpenCommandFile(Program& p, bool ask, Text& line) {
  if (ask) {
    Prompt(p, false, "Enter file name : ");
    line = p.pc.crt.ReadLine();
  }
  TrimSpaces(line, 'L', 0);
  UpperCase(line);
  auto& vars = p.shared.TextVariables;
  // Words past %31 have no variable to go to; they are dropped.
  for (int i = 1; i < kTextVariableCount; ++i) {
    std::size_t space = line.Pos(' ');
    if (space == 0) {
      vars[i] = line;
      break;
    }
    vars[i] = line.Copy(1, space - 1);
    line.Delete(1, space);
    TrimSpaces(line, 'L', 0);
  }
  if (!CheckFileExists(p, 3, vars[1])) {
    p.flags.CommandFileActive = false;
    return;
  }
  CommandFileState& cf = p.commandFile;
  cf.reader.file.Close();
  if (p.pc.dos.OpenRead(vars[1], cf.reader.file) != pc::dos::kOk) {
    p.flags.CommandFileActive = false;
    return;
  }
  p.flags.CommandFileActive = true;
  cf.CommandFileEnded = false;
  cf.PendingLine.Clear();
  ReadCommandBlock(cf.reader);
  char first = ' ';
  Text unused;
  CommandFileGet(p, true, true, first, unused);
  p.flags.DisplayOn = first != 'Z';
  if (p.flags.DisplayOn) {
    cf.CommandFileEnded = false;
    cf.reader.position = 0;
    cf.PendingLine.Clear();
  }
}

namespace {

std::string FileIdentity(const pc::DosFile& file) {
  std::error_code unknown;
  const std::filesystem::path path = std::filesystem::canonical(file.Path(), unknown);
  return unknown ? file.Path() : path.string();
}

// X while a file is active started the file now open. A file that starts itself again (or a
// ring of files that start one another) with no other command in between would never do
// anything else: it is stopped, and the keyboard has the menu again.
void StopWhereXGoesRound(Program& p, const std::string& from) {
  CommandFileState& cf = p.commandFile;
  auto& started = cf.StartedWithoutStep;
  started.push_back(from);
  if (!p.flags.CommandFileActive) return;
  if (std::find(started.begin(), started.end(), FileIdentity(cf.reader.file)) == started.end())
    return;
  cf.reader.file.Close();
  started.clear();
  p.flags.CommandFileActive = false;
  p.flags.DisplayOn = true;
  ShowFailure(p, "Command file " + p.shared.TextVariables[1].Str() + " starts itself: stopped");
}

}  // namespace

void StartOrSwitchCommandFile(Program& p) {
  if (p.flags.CommandFileActive) {
    char unused = ' ';
    CommandFileGet(p, true, false, unused, p.console.CurrentLine);
    if (!p.flags.CommandFileActive) {
      // The file had ended and that read closed it: there is no line left to name the next
      // file, so the name comes from the keyboard, and nothing is closed twice.
      Text name;
      OpenCommandFile(p, true, name);
      return;
    }
    const std::string from = FileIdentity(p.commandFile.reader.file);
    p.commandFile.reader.file.Close();
    Text line = p.console.CurrentLine;
    OpenCommandFile(p, false, line);
    StopWhereXGoesRound(p, from);
  } else {
    Text name;
    OpenCommandFile(p, true, name);
  }
}

}  // namespace quorvel
