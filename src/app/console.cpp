#include "app/console.h"

#include "app/command_file.h"
#include "app/program.h"
#include "app/system.h"
#include "serial/driver.h"

namespace quorvel {

void SetHighlight(Program& p, bool on) {
  p.pc.crt.TextColor(on ? p.console.HighlightText : p.console.NormalText);
}

void ToggleColours(Program& p) {
  ConsoleState& c = p.console;
  // The flag is flipped before it is used: it starts false, so the first call selects the main
  // pair, by default text 1 on background 15.
  c.ColourSchemeMain = !c.ColourSchemeMain;
  p.pc.crt.TextBackground(c.ColourSchemeMain ? c.MainBackground : c.AlternateBackground);
  p.pc.crt.TextColor(c.ColourSchemeMain ? c.NormalText : c.AlternateText);
}

bool KeyWithinUnattendedWait(Program& p) {
  if (!p.flags.CommandFileActive) return true;  // attended: the key is waited for
  pc::Machine& m = p.pc.machine;
  const std::uint64_t deadline = m.clock.SteadyMs() + kUnattendedKeyWaitMs;
  while (!p.pc.crt.KeyPressed()) {
    if (m.clock.SteadyMs() >= deadline) return false;
    m.WakeBy(deadline);
    m.WaitForKeyOrEvent();
  }
  return true;
}

void AnyKey(Program& p) {
  p.pc.crt.WriteLn("Any key to continue");
  if (!KeyWithinUnattendedWait(p)) return;
  if (p.pc.crt.ReadKey() == 0) p.pc.crt.ReadKey();  // an extended key's scan code
}

void AnyKeyWhenAttended(Program& p) {
  if (!p.flags.HostModeActive && !p.flags.CommandFileActive) AnyKey(p);
}

// The letter stands highlighted between two blanks and two more follow, so the label starts at
// column + 5: an entry at column 40 has its text from 45.
void MenuEntry(Program& p, int column, int row, char letter, std::string_view label) {
  pc::Crt& crt = p.pc.crt;
  crt.GotoXY(column, row);
  SetHighlight(p, true);
  crt.Write(' ');
  crt.Write(letter);
  crt.Write(' ');
  SetHighlight(p, false);
  crt.Write("  ");
  crt.Write(label.substr(0, 40));
}

void Prompt(Program& p, bool ask, std::string_view promptText) {
  if (p.flags.DisplayOn) {
    p.pc.crt.ClrScr();
    p.pc.crt.GotoXY(10, 12);
    p.pc.crt.Write(promptText.substr(0, 80));
  }
  if (ask) ReadAnswerLine(p, p.console.AnswerLine);
}

void ReadAnswerLine(Program& p, Text& line) {
  if (p.flags.CommandFileActive) {
    char unused = ' ';
    CommandFileGet(p, true, false, unused, line);
  }
  // Not active (any more): a read that found the file's end has closed it and left the line
  // as it was, which would answer this prompt with the answer to the last.
  if (!p.flags.CommandFileActive) line = p.pc.crt.ReadLine();
  TrimSpaces(line, 'L', 0);
}

char ReadAnswerKey(Program& p, char whenEnded) {
  char key = whenEnded;
  if (p.flags.CommandFileActive) {
    Text unused;
    // CommandFileGet leaves key alone when the file has ended or its line is empty, which is how
    // whenEnded comes back.
    CommandFileGet(p, true, true, key, unused);
  } else {
    key = p.pc.crt.ReadKey();
    if (key == 0) p.pc.crt.ReadKey();
  }
  return key;
}

bool CheckFileExists(Program& p, int mode, std::string_view name) {
  name = name.substr(0, 40);
  if (FileExists(p, name)) return true;
  // Mode 2 reports through SendText, mode 3 on the screen for a second; with any other mode the
  // caller has only the false result.
  switch (mode) {
    case 2: {
      Text line = "File";
      line += name;
      line += " not found";
      SendText(p, true, line);
      break;
    }
    case 3: {
      pc::Crt& crt = p.pc.crt;
      crt.ClrScr();
      crt.GotoXY(20, 20);
      SetHighlight(p, false);
      crt.Write("File");
      SetHighlight(p, true);
      crt.Write(name);
      SetHighlight(p, false);
      crt.WriteLn(" not found ");
      crt.Delay(1000);
      break;
    }
    default:
      break;
  }
  return false;
}

}  // namespace quorvel
