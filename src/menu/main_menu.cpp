#include "menu/main_menu.h"

#include "app/capture.h"
#include "app/command_file.h"
#include "app/console.h"
#include "app/program.h"
#include "app/startup.h"
#include "base/control_codes.h"
#include "forms/emulation_menu.h"
#include "host/auto_dial.h"
#include "host/host_mode.h"
#include "menu/menu_commands.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "terminal/terminal_mode.h"
#include "transfer/transfer_menus.h"

namespace quorvel {
namespace {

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
  if (ch != 'X') p.commandFile.StartedWithoutStep.clear();
  switch (ch) {
    case 'Z':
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

bool StartPendingTerminalMode(Program& p) {
  if (!p.startup.TerminalModePending || p.flags.CommandFileActive) return false;
  p.startup.TerminalModePending = false;
  TerminalMode(p);
  return true;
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
