#include "app/main_menu.h"

#include <cstring>
#include <string>

#include "app/command_file.h"
#include "app/console.h"
#include "app/menu_commands.h"
#include "app/messages.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "forms/emulation_menu.h"
#include "host/auto_dial.h"
#include "host/host_mode.h"
#include "serial/driver.h"
#include "serial/settings.h"
#include "terminal/terminal_mode.h"
#include "transfer/transfer_menus.h"

namespace quorvel {
namespace {

// The table only draws. A letter takes effect through the switch in MenuCommand, so a new command
// needs an entry in both.
struct MenuItem {
  int column;
  int row;
  char letter;  // 0 for a heading
  const char* text;
};

// In the order they are drawn.
constexpr MenuItem kMenu[] = {
    {1, 3, 0, "File Selections "},
    {1, 5, 'S', "Send a File"},
    {1, 7, 'R', "Receive a File"},
    {1, 9, 'P', "Print a File"},
    {1, 11, 'O', "Open Term Save File"},
    {1, 13, 'C', "Close Receive/Save File"},
    {1, 15, 'Y', "Erase a File"},
    {40, 3, 0, " Execution Selections"},
    {40, 5, 'X', "Execute Batch Command File"},
    {40, 7, 'T', "Terminal Mode"},
    {40, 9, 'V', "Change View Flag"},
    {40, 11, 'B', "Set Baud Rate"},
    {40, 13, 'D', "Use Auto Dial Modem"},
    {40, 15, 'M', "Enter Emulation Mode"},
    {40, 17, 'U', "Run Dos Command line"},
    {40, 19, 'H', "Enter Host / Remote Mode"},
    {1, 17, 0, " Misc Selections"},
    {1, 19, 'F', "Add Form Feed to Save File"},
    {1, 21, 'I', "Set Time of Day to Delay to"},
    {6, 25, 'E', "Return to DOS(Reset Modem)"},
    {46, 25, 'N', "Return to DOS(No Modem Reset)"},
};

char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Expects a letter already in upper case. Every one from A to Z passes, even one without a
// command, so such a letter still ends the cycle.
bool IsMenuKey(char c) {
  return c == kCtrlC || (c >= 'A' && c <= 'Z');
}

void Heading(Program& p, int column, int row, const char* text) {
  p.pc.crt.GotoXY(column, row);
  SetHighlight(p, true);
  p.pc.crt.Write(text);
  SetHighlight(p, false);
}

}  // namespace

void Startup(Program& p) {
  p.startup.Comspec = GetEnvValue(p, "COMSPEC");
  if (p.startup.Comspec.Empty()) ShowMessage(p, MessageCode::kComspecNotFound);

  p.commandFile.PendingLine.Clear();
  for (auto& position : p.serial.ReceiveRing)
    position.store(' ', std::memory_order_relaxed);
  p.shared.Counters.fill(0);
  // Has to come before a command file is opened below: OpenCommandFile sets CommandFileActive and
  // DisplayOn, which this puts back to their start values.
  p.flags = ModeFlags{};
  p.console.ColourSchemeMain = false;

  auto& vars = p.shared.TextVariables;
  vars[0].Clear();
  // Word 0 of the list becomes variable 1. With two words, variables 1 and 2 are filled and 3 to
  // 31 emptied; words past the thirty-first are dropped.
  for (int i = 1; i < kTextVariableCount; ++i)
    vars[i] = static_cast<std::size_t>(i) <= p.commandLineWords.size()
                  ? std::string_view(p.commandLineWords[i - 1])
                  : std::string_view{};

  Text qp = GetEnvValue(p, "QP");
  if (!qp.Empty()) {
    Text name = qp;
    name += "QUORVEL.PRO";
    p.startup.ProfileName = name;  // held in 32 characters
  }

  if (FileExists(p, p.startup.ProfileName)) {
    // OpenCommandFile puts the name of the file it opens into variable 1, so the user's first word
    // is kept aside and put back afterwards. The later words stay untouched as long as the
    // profile's name holds no space.
    Text firstWord = vars[1];
    Text line = p.startup.ProfileName;
    p.flags.CommandFileActive = true;
    OpenCommandFile(p, false, line);
    vars[1] = firstWord;
  } else {
    CommSettings(p, '0');
    if (!vars[1].Empty()) {
      p.flags.CommandFileActive = true;
      // A copy, since OpenCommandFile edits the line it is given while it writes to these same
      // variables.
      Text line = vars[1];
      OpenCommandFile(p, false, line);
    }
  }
  // ColourSchemeMain was set to false above, so this toggle selects the main colours.
  ToggleColours(p);
}

void DrawMenu(Program& p) {
  pc::Crt& crt = p.pc.crt;
  crt.TextBackground(p.console.MainBackground);
  crt.ClrScr();
  Heading(p, 26, 1, "QUORVEL Version ");
  SetHighlight(p, true);
  crt.Write(kVersionText);
  SetHighlight(p, false);
  for (const MenuItem& item : kMenu) {
    if (item.letter == 0)
      Heading(p, item.column, item.row, item.text);
    else
      MenuEntry(p, item.column, item.row, item.letter, item.text);
  }
  // Row 9 is that of the V entry, whose label covers columns 45 to 60; the flag's value stands to
  // the right of it.
  crt.GotoXY(64, 9);
  crt.Write("Viewflag  ");
  SetHighlight(p, true);
  crt.Write(p.flags.ViewFlag ? "TRUE" : "FALSE");
  SetHighlight(p, false);
}

void MenuCycle(Program& p) {
  p.startup.MenuChoice = ' ';
  if (p.flags.DisplayOn) DrawMenu(p);
  for (;;) {
    if (p.flags.DisplayOn) p.pc.crt.GotoXY(1, 1);
    char& ch = p.startup.MenuChoice;
    // An arrow or function key reads as 0, no menu letter: its scan code taken as one would
    // run a command (Down is P, F10 is D).
    // Ctrl-C at the keyboard ends the program whatever the command file is doing: the
    // keyboard is looked at for it even while the letters come from the file.
    if (p.flags.CommandFileActive && p.pc.machine.keyboard.Holds(kCtrlC))
      ch = kCtrlC;
    else
      ch = UpperLetter(ReadAnswerKey(p, ch));
    if (p.startup.TerminalModePending && StartPendingTerminalMode(p)) return;
    if (IsMenuKey(ch)) {
      MenuCommand(p, ch);
      return;
    }
  }
}

void MenuCommand(Program& p, char ch) {
  ch = UpperLetter(ch);
  if (!IsMenuKey(ch)) return;
  if (p.flags.DisplayOn) p.pc.crt.Write(ch);
  // Any command but X counts as a step between files, so the record that detects files starting
  // one another in a ring begins afresh.
  if (ch != 'X') p.commandFile.StartedWithoutStep.clear();
  switch (ch) {
    case 'Z':
      // Z acts only while a command file is active. A capital Z as the first character of a file
      // is used up by OpenCommandFile and does not get here.
      if (p.flags.CommandFileActive) p.flags.DisplayOn = !p.flags.DisplayOn;
      break;
    case 'X':
      StartOrSwitchCommandFile(p);
      break;
    case 'T':
      TerminalMode(p);
      break;
    case 'V':
      p.flags.ViewFlag = !p.flags.ViewFlag;
      break;
    case 'B':
      BaudRateMenu(p);
      break;
    case 'I':
      WaitForTime(p);
      break;
    case 'Y':
      EraseFile(p);
      break;
    case 'U':
      RunCommandLine(p);
      break;
    case 'C':
      CloseSaveFile(p);
      break;
    case 'P':
      PrintFile(p);
      break;
    case 'O':
      OpenSaveFileMenu(p);
      break;
    case 'D':
      AutoDial(p);
      break;
    case 'M':
      EmulationMenu(p);
      break;
    case 'H':
      HostMode(p);
      break;
    case 'F':
      AddFormFeed(p);
      break;
    case 'S':
      SendMenu(p);
      break;
    case 'R':
      ReceiveMenu(p);
      break;
    case 'E':
      // ModemReset leaves DTR raised, so it is lowered again afterwards. ShutDown does not return,
      // so control cannot run on into the next case.
      ModemReset(p);
      SetDtr(p, false);
      ShutDown(p);
    case 'N':
    case kCtrlC:
      ShutDown(p);
    default:
      break;  // letters whose commands are not here do nothing
  }
}

void ShutDown(Program& p) {
  pc::Crt& crt = p.pc.crt;
  // The full 80 by 25 window comes back first, so that the ClrScr below clears the whole screen
  // and not just a part of it.
  crt.Window(1, 1, 80, 25);
  if (p.flags.DisplayOn) crt.SetTextAttr(crt.StartAttr());
  if (p.flags.TraceFileOpen) p.files.TraceFile.Close();
  p.flags.TraceFileOpen = false;
  if (p.flags.HostLogOpen) p.files.HostLog.Close();
  p.flags.HostLogOpen = false;
  if (p.flags.CommandFileActive) p.commandFile.reader.file.Close();
  // The last of the capture that cannot be written is said once the terminal is back.
  std::string note;
  if (p.flags.SaveFileOpen && !p.files.SaveFile.Close())
    note =
        "cannot write " + p.files.SaveFile.Path() + ": " + std::strerror(p.files.SaveFile.Error());
  p.flags.SaveFileOpen = false;
  ReleasePort(p);
  crt.ClrScr();
  p.pc.dos.Exit(p.shared.ExitCode, note);
}

bool StartPendingTerminalMode(Program& p) {
  if (!p.startup.TerminalModePending || p.flags.CommandFileActive) return false;
  p.startup.TerminalModePending = false;
  TerminalMode(p);
  return true;
}

void TakeStartSettings(Program& p) {
  const ProgramSettings& s = p.settings;
  p.terminal.EightBitText = s.charset == Charset::kCp437;
  p.terminal.Utf8Text = s.charset == Charset::kUtf8;
  if (s.startLine) {
    // The speed stays the program's own (a device's fixed speed is the link's).
    p.serial.LineParameter =
        pc::bios::LineParameter(pc::bios::BaudCodeOf(p.serial.LineParameter), s.startLine->parity,
                                s.startLine->stopBits, s.startLine->wordLength);
    p.serial.WordSizeCode = s.startLine->wordLength;
  }
}

void RunProgram(Program& p) {
  // A signal ends the program the ordinary way, with the status a shell expects of it.
  p.pc.machine.SetTerminationHook([&p](int signalNumber) {
    p.shared.ExitCode = 128 + signalNumber;
    ShutDown(p);
  });
  TakeStartSettings(p);
  p.startup.TerminalModePending = p.settings.startInTerminal;
  Startup(p);
  StartPendingTerminalMode(p);
  for (;;)
    MenuCycle(p);
}

}  // namespace quorvel
