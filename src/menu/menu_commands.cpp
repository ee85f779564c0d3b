#include "menu/menu_commands.h"

#include "app/capture.h"
#include "app/console.h"
#include "app/dos_commands.h"
#include "app/printing.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "terminal/poll.h"

namespace quorvel {
namespace {

constexpr std::string_view kPrinterSetUp =
    "\x1b"
    "CB"
    "\x1b"
    "N\x03";  // 66 lines, skip 3

}  // namespace

void EraseFile(Program& p) {
  Prompt(p, true, "Enter file name : ");
  Text command = "DEL ";
  command += p.console.AnswerLine;
  RunDosCommand(p, command);
}

void PrintFile(Program& p) {
  Prompt(p, true, "Enter file name : ");
  // A printer that is not ready says so, and the line stays until it has been read.
  if (!PrinterWrite(p, kPrinterSetUp)) {
    AnyKeyWhenAttended(p);
    return;
  }
  Text command = "COPY ";
  command += p.console.AnswerLine;
  command += " PRN";
  RunDosCommand(p, command);
  if (!PrinterWrite(p, std::string_view(&kFormFeed, 1))) AnyKeyWhenAttended(p);
}

void RunCommandLine(Program& p) {
  Prompt(p, false, "Enter Command Line to Execute.. ");
  const bool fromCommandFile = p.flags.CommandFileActive;
  Text answer;
  ReadAnswerLine(p, answer);
  p.console.CurrentLine = answer;
  if (fromCommandFile && p.flags.DisplayOn) p.pc.crt.WriteLn(p.console.CurrentLine);
  const bool fromKeyboard = !p.flags.CommandFileActive;
  // A command that ran on the user's terminal has its output there; the pause for reading
  // it is made there too, before the program's screen comes back.
  const Text line = p.console.CurrentLine;
  const bool handedOver = RunDosCommand(p, line, fromKeyboard);
  if (fromKeyboard && !handedOver) AnyKey(p);
}

void WaitForTime(Program& p) {
  pc::Crt& crt = p.pc.crt;
  BoundedText<5> target;
  for (;;) {
    if (p.flags.DisplayOn) {
      Prompt(p, false, "Enter Time of Day to return at : ");
      crt.GotoXY(10, 14);
      crt.Write("Format is HH:MM");
    }
    if (!p.flags.CommandFileActive) {
      do {
        crt.GotoXY(10, 6);
        crt.Write("Current time is  ");
        crt.Write(TimeText(p).Copy(1, 5));
        crt.GotoXY(45, 12);
        crt.Delay(800);
      } while (!crt.KeyPressed());
    }
    crt.GotoXY(45, 12);
    Text answer;
    ReadAnswerLine(p, answer);
    p.console.CurrentLine = answer;
    target = p.console.CurrentLine.Copy(1, 5);
    if (target.Empty() || (target.Length() == 5 && target.At(3) == ':')) break;
  }
  crt.ClrScr();
  crt.GotoXY(10, 6);
  crt.Write("Current time is  ");
  crt.GotoXY(10, 8);
  crt.Write("Target  time is  ");
  if (target.Empty()) return;
  do {
    if (Poll(p)) return;
    crt.GotoXY(27, 6);
    crt.Write(TimeText(p).Copy(1, 5));
    crt.GotoXY(27, 8);
    crt.Write(target);
    crt.Delay(200);
  } while (TimeText(p).Copy(1, 5) != target.View());
}

void OpenSaveFileMenu(Program& p) {
  Prompt(p, true, "Enter file name : ");
  OpenSaveFile(p, p.console.AnswerLine);
}

}  // namespace quorvel
