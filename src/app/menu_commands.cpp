#include "app/menu_commands.h"

#include <cstring>

#include "app/console.h"
#include "app/messages.h"
#include "app/printer.h"
#include "app/program.h"
#include "app/system.h"
#include "host/remote_input.h"
#include "serial/driver.h"
#include "serial/settings.h"
#include "terminal/poll.h"

namespace quorvel {
namespace {

// The pieces are split because a hex escape takes in every hex digit after it: in "\x1bCB" the C
// and B would become part of the number. The letter B is itself the byte 66, the line count.
constexpr std::string_view kPrinterSetUp =
    "\x1b"
    "CB"
    "\x1b"
    "N\x03";  // 66 lines, skip 3
constexpr char kFormFeed = 0x0C;

}  // namespace

BoundedText<128> CommandTail(const Program& p, std::string_view text) {
  BoundedText<128> tail = " /c ";
  tail += text;
  if (p.flags.HostModeActive) {
    // With HostPortName COM1 and the text DIR, the tail becomes "/c command < COM1 > COM1  /c
    // DIR": the first interpreter starts a second one with its input and output on the port, and
    // that one runs the command.
    BoundedText<128> hosted = "/c command < ";
    hosted += p.host.HostPortName;
    hosted += " > ";
    hosted += p.host.HostPortName;
    hosted += " ";
    hosted += tail;
    return hosted;
  }
  return tail;
}

bool RunDosCommand(Program& p, std::string_view text, bool pauseAfter) {
  ReleasePort(p);
  const BoundedText<128> tail = CommandTail(p, text.substr(0, 128));
  const bool handedOver = p.pc.interpreter.Execute(p.startup.Comspec, tail, pauseAfter);
  CommSettings(p, '0');
  return handedOver;
}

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
  // kFormFeed is a single char with no terminating zero, so the view is given its length of 1.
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

void OpenSaveFile(Program& p, std::string_view name) {
  if (p.flags.SaveFileOpen || p.flags.CaptureOn) {
    // If Write fails, Close is not reached here; SaveFileFailed closes the file instead.
    const bool written = p.files.SaveFile.Write("\r\n") && p.files.SaveFile.Close();
    if (!written) SaveFileFailed(p);
  }
  p.flags.CaptureOn = false;
  // An empty name opens nothing, so a blank answer at the menu just ends the running capture.
  if (!name.empty()) {
    if (p.pc.dos.Create(name, p.files.SaveFile) == pc::dos::kOk) {
      p.flags.CaptureOn = true;
    } else {
      // A file that cannot be created is said so; capture stays off instead of pretending.
      p.pc.crt.WriteLn();
      p.pc.crt.WriteLn("Cannot create " + std::string(name));
      p.pc.crt.Delay(1000);
    }
  }
  p.flags.SaveFileOpen = p.flags.CaptureOn;
}

void CloseSaveFile(Program& p) {
  if (!p.flags.SaveFileOpen) return;
  Prompt(p, false, "Closing Receive File...");
  if (!p.files.SaveFile.Close()) SaveFileFailed(p);
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
}

bool SaveFileWrite(Program& p, std::string_view text) {
  if (p.files.SaveFile.Write(text)) return true;
  // This also turns capture off, so a caller that tests CaptureOn first, as AddFormFeed does,
  // makes no further attempt.
  SaveFileFailed(p);
  return false;
}

void SaveFileFailed(Program& p) {
  pc::DosFile& file = p.files.SaveFile;
  file.Close();
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
  // The reason first: a long path is what the line cuts.
  const std::string text =
      std::string("Capture OFF (") + std::strerror(file.Error()) + "): " + file.Path();
  if (p.terminal.Running) {
    // Bytes keep coming in terminal mode: a key wait would hold them back.
    ShowOutcome(p, text.substr(0, 59));
    p.terminal.FailureShown = true;
  } else {
    ShowFailure(p, text);
  }
}

void AddFormFeed(Program& p) {
  if (p.flags.CaptureOn) SaveFileWrite(p, std::string_view(&kFormFeed, 1));
}

void ModemReset(Program& p) {
  // DTR goes low for 160 ms and up again. In host mode that is the whole reset, and no ATZ is
  // sent.
  SetDtr(p, false);
  p.pc.crt.Delay(160);
  SetDtr(p, true);
  if (p.flags.HostModeActive) return;
  const bool viewFlag = p.flags.ViewFlag;
  // The view is off only while ATZ is sent and its reply read; the saved value is put back at the
  // end.
  p.flags.ViewFlag = false;
  p.host.NoEcho = true;
  p.pc.crt.Delay(240);
  SendText(p, true, "ATZ");
  ElapsedSeconds(p, true);
  Text scratch;
  // Reads and discards what arrives until two seconds have passed; the test follows the read, so
  // at least one read is made.
  do
    RemoteLineInput(p, 1, scratch);
  while (ElapsedSeconds(p, false) < 2);
  p.flags.ViewFlag = viewFlag;
}

}  // namespace quorvel
