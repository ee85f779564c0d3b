#include "host/host_mode.h"

#include "app/console.h"
#include "app/menu_commands.h"
#include "app/program.h"
#include "app/system.h"
#include "host/remote_input.h"
#include "host/user_file.h"
#include "serial/driver.h"
#include "serial/settings.h"
#include "transfer/batch_names.h"
#include "transfer/transfer_menus.h"
#include "transfer/transfer_types.h"

namespace quorvel {
namespace {

constexpr double kRingWaitSeconds = 60;
constexpr double kConnectSeconds = 10;
constexpr double kCallerSeconds = 30;
// A caller who sends nothing for this long has gone, whatever the line says.
constexpr double kSilenceSeconds = 300;
constexpr int kLogInAttempts = 3;
constexpr std::uint32_t kFailedLogInPauseMs = 1000;
constexpr std::size_t kAnswerLength = 80;
constexpr int kMinutesPerDay = 24 * 60;

constexpr const char* kMainMenu =
    "(E)xecute DOS command, (F)iles menu, (L)ogoff, (M)essage to operator.";
constexpr const char* kChoicePrompt = "Enter your choice : ";
constexpr const char* kFileNamePrompt = "Enter file name : ";

// How a call stands after a read from the caller.
enum class CallState {
  kGoing,
  kCallerGone,    // the caller hung up or has been silent too long
  kHostModeEnds,  // the operator aborted
};

struct Call {
  CallState state = CallState::kGoing;
  bool carrierAtAnswer = false;  // a line without DCD wiring must not look hung up
  double lastHeard = 0;          // seconds since midnight when the caller last sent anything
};

char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

double SecondsSince(Program& p, double then) {
  const double now = SecondsSinceMidnight(p);
  return now < then ? 86400 - then + now : now - then;
}

// The log is read while host mode runs: what has been sent is in it before every read.
void FlushLog(Program& p) {
  if (p.flags.HostLogOpen) p.files.HostLog.Flush();
}

void LogLine(Program& p, std::string_view text) {
  if (!p.flags.HostLogOpen) return;
  p.files.HostLog.WriteLine(text);
  FlushLog(p);
}

void LogDateAndTime(Program& p, std::string_view heading) {
  Text line = heading;
  line += DateText(p);
  line += ' ';
  line += TimeText(p);
  LogLine(p, line);
}

// The call ended at a read, after a prompt without a line end: the ending line starts a line.
void LogCallerGone(Program& p) {
  if (p.flags.HostLogOpen) p.files.HostLog.Write("\r\n");
  LogDateAndTime(p, "Ending date and time = ");
}

void Send(Program& p, std::string_view text) {
  SendText(p, false, text);
}

// The UART holds what was sent until the I/O has passed it to the line: it goes out before
// the line is hung up, or handed to a command whose output goes to the line past the UART.
void DrainTransmitter(Program& p) {
  p.pc.machine.WaitIoPass();
}

void RunForCaller(Program& p, std::string_view command) {
  DrainTransmitter(p);
  RunDosCommand(p, command);
}
void SendLine(Program& p, std::string_view text) {
  SendText(p, true, text);
}

// A modem changes DCD as it reports CONNECT or NO CARRIER; a pass of the I/O brings the
// modem lines up to date with the bytes just read.
bool CarrierNow(Program& p) {
  p.pc.machine.WaitIoPass();
  return CarrierDetect(p);
}

// Every read during a call: 30 seconds, then whatever was typed is the answer. False when the
// call is over (see call.state).
bool ReadCaller(Program& p, Call& call, Text& answer) {
  const std::uint16_t tail = p.serial.RingTail.load(std::memory_order_relaxed);
  FlushLog(p);
  RemoteLineInput(p, kCallerSeconds, answer, kAnswerLength);
  if (p.host.RemoteInputAborted) {
    call.state = CallState::kHostModeEnds;
    return false;
  }
  if (p.serial.RingTail.load(std::memory_order_relaxed) != tail)
    call.lastHeard = SecondsSinceMidnight(p);
  const bool hungUp = (call.carrierAtAnswer && !CarrierNow(p)) || answer == "NO CARRIER";
  if (hungUp || SecondsSince(p, call.lastHeard) >= kSilenceSeconds) {
    call.state = CallState::kCallerGone;
    return false;
  }
  return true;
}

char Choice(const Text& answer) {
  return answer.Empty() ? ' ' : UpperLetter(answer.First());
}

bool LogInAttempt(Program& p, Call& call) {
  Send(p, "\r\n");
  Send(p, "Enter username,password : ");
  Text answer;
  if (!ReadCaller(p, call, answer)) return false;
  // The user name alone: the log never holds what follows the comma.
  const std::size_t comma = answer.Pos(',');
  LogLine(p, comma == 0 ? answer.View() : answer.Copy(1, comma - 1));
  if (answer.Empty()) return false;
  return UserFileAccepts(p, answer);
}

void OperatorMessage(Program& p, Call& call) {
  Send(p, "Enter message : ");
  Text message;
  if (!ReadCaller(p, call, message)) return;
  SendLine(p, "");
  pc::Crt& crt = p.pc.crt;
  crt.Write("\a\r\n");
  crt.Write(message);
  crt.Write('\n');
  crt.WriteLn();
}

void ExecuteCommand(Program& p, Call& call) {
  Send(p, "Enter DOS command line to execute : ");
  Text command;
  if (!ReadCaller(p, call, command)) return;
  Send(p, "\r\n\r\n");
  RunForCaller(p, command);
}

void Upload(Program& p, char type) {
  const Text name = p.console.AnswerLine;
  // An upload never replaces a file: not the user file, not the log, not anything else.
  if (!name.Empty() && FileExists(p, name)) {
    Text refusal = "File ";
    refusal += name;
    refusal += " already exists; it is not replaced.";
    SendLine(p, refusal);
    return;
  }
  p.shared.TransferType = type;
  Send(p, "\r\n");
  SendLine(p, "READY TO UPLOAD");
  if (type == 'Y') SendLine(p, "YOU HAVE 30 SECONDS TO START SENDING FILE.");
  p.pc.crt.ClrScr();
  ReceiveMenu(p);
  // An ASCII receive leaves its file open, and so does a type that receives nothing.
  if (p.files.SaveFile.IsOpen()) p.files.SaveFile.Close();
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
  SendLine(p, "FILE RECEIVED");
}

void Download(Program& p, char type) {
  // A batch type takes several names or a pattern: something must match.
  const TransferKind* kind = FindTransferKind(type);
  const bool batch = kind != nullptr && kind->sendsSeveralFiles;
  if (batch ? FilesToSend(p, p.console.AnswerLine).empty()
            : !CheckFileExists(p, 2, p.console.AnswerLine)) {
    if (batch) CheckFileExists(p, 2, p.console.AnswerLine);
    return;
  }
  p.shared.TransferType = type;
  p.pc.crt.ClrScr();
  Send(p, "\r\n");
  SendLine(p, "READY TO DOWNLOAD");
  ElapsedSeconds(p, true);
  while (ElapsedSeconds(p, false) <= 5)
    p.pc.crt.Delay(100);
  SendMenu(p);
}

void FilesMenu(Program& p, Call& call) {
  Send(p, "\r\n");
  SendLine(p, "Files menu.");
  SendLine(p, "(T)ype, (L)ist of files, (U)pload, (D)ownload");
  Send(p, kChoicePrompt);
  Text answer;
  if (!ReadCaller(p, call, answer)) return;
  const char choice = Choice(answer);
  p.shared.TransferType = choice;
  const bool named = choice == 'T' || choice == 'U' || choice == 'D';
  if (named) {
    Send(p, "\r\n");
    Send(p, kFileNamePrompt);
    if (!ReadCaller(p, call, answer)) return;
    p.console.AnswerLine = answer;
  }
  char type = 'Y';
  if (choice == 'U' || choice == 'D') {
    Send(p, "\r\n");
    SendLine(p, "(C)-XMODEM CRC (X)-XMODEM (Y)-ASCII ");
    // The further types, on a line of their own: the line above stays as callers know it.
    SendLine(p, HostMoreTypesLine(choice == 'D'));
    Send(p, "Enter type of transfer : ");
    if (!ReadCaller(p, call, answer)) return;
    SendLine(p, "");
    if (!answer.Empty()) type = UpperLetter(answer.First());
  }
  switch (choice) {
    case 'L':
      RunForCaller(p, "DIR");
      break;
    case 'T': {
      SendLine(p, "");
      // The name stays a name: TYPE is done inside the program, never by a shell.
      Text command = "TYPE ";
      command += p.console.AnswerLine;
      RunForCaller(p, command);
      break;
    }
    case 'U':
      Upload(p, type);
      break;
    case 'D':
      Download(p, type);
      break;
    default:
      break;
  }
}

// The remote main menu until the caller logs off or the call is over.
void ServeCall(Program& p, Call& call) {
  Text answer;
  for (;;) {
    SendLine(p, "");
    SendLine(p, kMainMenu);
    Send(p, kChoicePrompt);
    if (!ReadCaller(p, call, answer)) break;
    SendLine(p, "");
    const char choice = Choice(answer);
    p.shared.TransferType = choice;
    switch (choice) {
      case 'E':
        ExecuteCommand(p, call);
        break;
      case 'F':
        FilesMenu(p, call);
        break;
      case 'L':
        SendLine(p, "Logged off.");
        LogDateAndTime(p, "Ending date and time = ");
        return;
      case 'M':
        OperatorMessage(p, call);
        break;
      default:
        Send(p, "\r\n\n");
        SendLine(p, "Not a valid command.");
        break;
    }
    if (call.state != CallState::kGoing) break;
  }
  if (call.state == CallState::kCallerGone) LogCallerGone(p);
}

// From RING to the end of the call; false when host mode ends.
bool AnswerCall(Program& p) {
  p.pc.crt.ClrScr();
  LogDateAndTime(p, "Start date and time -- ");
  Text line;
  for (int i = 0; i < 2; ++i) {
    RemoteLineInput(p, kConnectSeconds, line, kAnswerLength);
    if (p.host.RemoteInputAborted) return false;
  }
  if (const char setting = ConnectSetting(line)) CommSettings(p, setting);

  Call call;
  call.carrierAtAnswer = CarrierNow(p);
  call.lastHeard = SecondsSinceMidnight(p);
  p.host.HideCallerInput = true;
  bool loggedIn = false;
  if (ReadCaller(p, call, line)) {  // the caller presses Enter, or 30 seconds pass
    for (int attempt = 0; attempt < kLogInAttempts && !loggedIn; ++attempt) {
      loggedIn = LogInAttempt(p, call);
      if (call.state != CallState::kGoing) break;
      if (!loggedIn) p.pc.crt.Delay(kFailedLogInPauseMs);
    }
  }
  p.host.HideCallerInput = false;
  p.flags.ViewFlag = true;
  p.host.NoEcho = false;
  switch (call.state) {
    case CallState::kHostModeEnds:
      return false;
    case CallState::kCallerGone:
      LogCallerGone(p);
      return true;
    case CallState::kGoing:
      break;
  }
  if (!loggedIn) {
    SendLine(p, "Invalid username,password pair.");
    SendLine(p, "User logged off.");
    return true;
  }
  Send(p, "\r\n\n");
  Text banner = "QUORVEL Host mode version ";
  banner += kVersionText;
  SendLine(p, banner);
  SendLine(p, "");
  ServeCall(p, call);
  return call.state != CallState::kHostModeEnds;
}

int MinuteOfDay(std::string_view hhmm) {
  if (hhmm.size() < 5 || hhmm[2] != ':') return -1;
  for (std::size_t i : {0u, 1u, 3u, 4u})
    if (hhmm[i] < '0' || hhmm[i] > '9') return -1;
  const int hour = (hhmm[0] - '0') * 10 + (hhmm[1] - '0');
  const int minute = (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
  return hour < 24 && minute < 60 ? hour * 60 + minute : -1;
}

// Shows the time and the ending time at the top left; true when host mode is to end.
bool CheckEndingTime(Program& p, int& lastMinute) {
  pc::Crt& crt = p.pc.crt;
  const BoundedText<8> now = TimeText(p);
  const int x = crt.WhereX(), y = crt.WhereY();
  crt.GotoXY(1, 1);
  crt.Write("Time is ");
  crt.Write(now.Copy(1, 5));
  crt.Write("  Ending time for HOST mode  ");
  crt.Write(p.host.EndingTime);
  crt.GotoXY(x, y);
  const int ending = MinuteOfDay(p.host.EndingTime);
  const int nowMinute = MinuteOfDay(now);
  if (ending < 0 || nowMinute < 0) return now.View().starts_with(p.host.EndingTime.View());
  const bool reached = EndingTimeReached(lastMinute, nowMinute, ending);
  lastMinute = nowMinute;
  return reached;
}

// Hangs up, sets the modem to answer and waits for RING; false when host mode ends.
bool WaitForCall(Program& p) {
  DrainTransmitter(p);  // the caller's last line
  ModemReset(p);        // in host mode: DTR drops, which hangs up
  p.pc.crt.Delay(1000);
  p.pc.dos.ChangeDirectory(p.host.SavedDirectory);
  p.flags.ViewFlag = false;
  CommSettings(p, '2');
  SendLine(p, "ATV1 X1 S0=1");
  // The first wait's span takes in the minute it starts in.
  int lastMinute = (MinuteOfDay(TimeText(p)) + kMinutesPerDay - 1) % kMinutesPerDay;
  Text line;
  for (;;) {
    p.host.NoEcho = true;
    FlushLog(p);
    RemoteLineInput(p, kRingWaitSeconds, line, kAnswerLength);
    if (!p.host.EndingTime.Empty() && CheckEndingTime(p, lastMinute)) return false;
    if (p.host.RemoteInputAborted) return false;
    if (line == "RING") return true;
  }
}

void OpenHostLog(Program& p) {
  const Text& answer = p.console.AnswerLine;
  if (answer.Empty()) return;
  Text name = answer;
  if (const std::size_t comma = answer.Pos(',')) {
    name = answer.Copy(1, comma - 1);
    p.host.EndingTime = answer.Copy(comma + 1, 5);
  }
  if (name.Empty()) return;  // ",17:30": an ending time and no log
  if (p.pc.dos.Create(name, p.files.HostLog) == pc::dos::kOk) {
    p.flags.HostLogOpen = true;
    return;
  }
  p.pc.crt.WriteLn();
  p.pc.crt.WriteLn("Cannot create " + name.Str() + "; host mode runs without a log.");
  p.pc.crt.Delay(1000);
}

void EndHostMode(Program& p) {
  p.pc.dos.ChangeDirectory(p.host.SavedDirectory);
  if (p.flags.HostLogOpen) p.files.HostLog.Close();
  p.flags.HostLogOpen = false;
  p.flags.HostModeActive = false;
}

}  // namespace

char ConnectSetting(std::string_view connectMessage) {
  if (connectMessage == "CONNECT") return '1';
  if (connectMessage == "CONNECT 2400") return '4';
  return 0;
}

bool EndingTimeReached(int lastMinute, int nowMinute, int endingMinute) {
  if (endingMinute == nowMinute) return true;
  auto after = [&](int minute) { return (minute - lastMinute + kMinutesPerDay) % kMinutesPerDay; };
  return after(endingMinute) > 0 && after(endingMinute) <= after(nowMinute);
}

void HostMode(Program& p) {
  pc::Crt& crt = p.pc.crt;
  if (!CheckFileExists(p, 2, kUserFileName)) {
    crt.ClrScr();
    crt.WriteLn("QUORVEL.USR file is required for HOST mode to run.");
    AnyKey(p);
    return;
  }
  p.host.SavedDirectory = p.pc.dos.CurrentDirectory();
  p.flags.HostModeActive = true;
  p.host.EndingTime.Clear();
  p.host.HostPortName = p.serial.PortIndex == 0 ? "COM1" : "COM2";
  Prompt(p, true, "Enter log file name.(Blank line for no log). ");
  OpenHostLog(p);
  while (WaitForCall(p) && AnswerCall(p)) {
  }
  EndHostMode(p);
}

}  // namespace quorvel
