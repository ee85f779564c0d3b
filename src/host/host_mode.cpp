#include "host/host_mode.h"

#include "app/console.h"
#include "app/dos_commands.h"
#include "app/host_log.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "host/caller_files.h"
#include "host/remote_input.h"
#include "host/user_file.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "transfer/batch_names.h"
#include "transfer/transfer_menus.h"
#include "transfer/transfer_types.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
// DTR stays off this long at a hang-up: the modem's 160 ms and the second after it.
constexpr std::uint32_t kHangUpMs = 1160;
// After this many calls in a row without a log-in, each further one makes the host wait
// before it answers again: 10 s, doubling up to 5 minutes.
constexpr int kFreeFailedCalls = 3;
constexpr double kFirstAnswerPauseSeconds = 10;
constexpr double kLongestAnswerPauseSeconds = 300;
// What is left of a failed upload is the sender's still: it goes until the line is quiet.
constexpr double kUploadQuietSeconds = 3;
constexpr double kModemResetSeconds = 2;
constexpr const char* kCommaLessAnswer = "(answer without a comma)";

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

double SecondsSince(Program& p, double then) {
  const double now = SecondsSinceMidnight(p);
  return now < then ? 86400 - then + now : now - then;
}

// The log is read while host mode runs: what has been sent is in it before every read.
void FlushLog(Program& p) {
  HostLogFlush(p);
}

void LogLine(Program& p, std::string_view text) {
  HostLogWrite(p, text);
  HostLogWrite(p, "\r\n");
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
  HostLogWrite(p, "\r\n");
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

// A command's output reaches the caller with CR LF line ends whatever the command writes:
// a bare LF would make a staircase of it in the caller's terminal.
void RunForCaller(Program& p, std::string_view command) {
  DrainTransmitter(p);
  RunDosCommand(p, command);
  if (p.host.CallGone) SetDtr(p, false);  // setting the port up again raised it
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
  const std::uint16_t tail = p.serial.RingTail;
  FlushLog(p);
  RemoteLineInput(p, kCallerSeconds, answer, kAnswerLength);
  if (p.host.RemoteInputAborted) {
    call.state = CallState::kHostModeEnds;
    return false;
  }
  if (p.serial.RingTail != tail) call.lastHeard = SecondsSinceMidnight(p);
  const bool hungUp =
      (call.carrierAtAnswer && (p.host.CallGone || !CarrierNow(p))) || answer == "NO CARRIER";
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
  // The user name alone: the log never holds what follows the comma. An answer without one
  // may well be a password typed alone or with a blank: it is not logged at all.
  const std::size_t comma = answer.Pos(',');
  if (comma == 0)
    LogLine(p, answer.Empty() ? "" : kCommaLessAnswer);
  else
    LogLine(p, answer.Copy(1, comma - 1));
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

// What is still coming of an upload that failed is not an answer to any menu.
void DiscardUntilQuiet(Program& p) {
  ElapsedSeconds(p, true);
  while (ElapsedSeconds(p, false) < kUploadQuietSeconds) {
    std::uint8_t b;
    std::uint16_t got = 0;
    FetchByte(p, b, got);
    if (got) ElapsedSeconds(p, true);
    if (Poll(p)) return;
    if (!got) p.pc.crt.Delay(10);
  }
}

// Whether the received file is whole: the transfer did not fail, the call did not end, the
// file was written and closed.
bool UploadComplete(Program& p, const std::string& path, char type) {
  bool written = true;
  if (p.files.SaveFile.IsOpen()) written = p.files.SaveFile.Close() && written;
  if (p.files.SaveFile.Error() != 0) written = false;
  struct stat st;
  const bool fileMade = path.empty() || stat(path.c_str(), &st) == 0;
  return FindTransferKind(type) != nullptr && written && !p.flags.TimeoutFlag && !p.host.CallGone &&
         fileMade;
}

void Upload(Program& p, char type) {
  // An upload never replaces a file, and lands inside the host's directory. A batch names
  // its files itself: the receive makes each safe and new, in the current directory.
  const TransferKind* kind = FindTransferKind(type);
  const bool senderNames = kind != nullptr && kind->senderNamesFiles;
  Text refusal;
  const Text name = p.console.AnswerLine;
  std::optional<std::string> path = std::string();
  if (!senderNames) {
    path = ResolveCallerFile(p, p.console.AnswerLine, CallerFileUse::kCreate, refusal);
    if (!path) {
      SendLine(p, refusal);
      return;
    }
    p.console.AnswerLine = *path;
  }
  p.shared.TransferType = type;
  Send(p, "\r\n");
  SendLine(p, "READY TO UPLOAD");
  if (type == 'Y') SendLine(p, "YOU HAVE 30 SECONDS TO START SENDING FILE.");
  p.pc.crt.ClrScr();
  p.flags.TimeoutFlag = false;
  ReceiveMenu(p);
  // An ASCII receive leaves its file open, and so does a type that receives nothing.
  const bool complete = UploadComplete(p, *path, type);
  p.flags.SaveFileOpen = false;
  p.flags.CaptureOn = false;
  p.flags.TimeoutFlag = false;
  if (complete) {
    SendLine(p, "FILE RECEIVED");
    return;
  }
  if (!path->empty()) unlink(path->c_str());  // no part of a file under the name
  if (p.host.CallGone) {
    // Nobody is left to tell: the log says it.
    Text line = "Upload of ";
    line += senderNames ? Text("a batch") : name;
    line += " not completed: the call ended.";
    LogLine(p, line);
    return;
  }
  DiscardUntilQuiet(p);
  SendLine(p, "");
  SendLine(p, "FILE NOT RECEIVED");
}

void Download(Program& p, char type) {
  // A batch type takes several names or a pattern: something must match, and every file
  // of it must be one a caller may have.
  const TransferKind* kind = FindTransferKind(type);
  Text refusal;
  if (kind != nullptr && kind->sendsSeveralFiles) {
    const std::vector<FileToSend> files = FilesToSend(p, p.console.AnswerLine);
    if (files.empty()) {
      CheckFileExists(p, 2, p.console.AnswerLine);
      return;
    }
    for (const FileToSend& file : files) {
      if (!ResolveCallerFile(p, file.openName, CallerFileUse::kRead, refusal)) {
        SendLine(p, refusal);
        return;
      }
    }
  } else {
    const auto path = ResolveCallerFile(p, p.console.AnswerLine, CallerFileUse::kRead, refusal);
    if (!path) {
      SendLine(p, refusal);
      return;
    }
    pc::DosFile probe;
    if (p.pc.dos.OpenRead(*path, probe) != pc::dos::kOk) {
      Text line = "File ";
      line += p.console.AnswerLine;
      line += " cannot be read.";
      SendLine(p, line);
      return;
    }
    probe.Close();
    p.console.AnswerLine = *path;
  }
  p.shared.TransferType = type;
  p.pc.crt.ClrScr();
  Send(p, "\r\n");
  SendLine(p, "READY TO DOWNLOAD");
  ElapsedSeconds(p, true);
  while (ElapsedSeconds(p, false) <= 5) {
    if (Poll(p)) return;
    p.pc.crt.Delay(100);
  }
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
      SendLine(p, "");  // the listing starts on a line of its own, not after the echoed L
      RunForCaller(p, "DIR");
      break;
    case 'T': {
      SendLine(p, "");
      Text refusal;
      const auto path = ResolveCallerFile(p, p.console.AnswerLine, CallerFileUse::kRead, refusal);
      if (!path) {
        SendLine(p, refusal);
        break;
      }
      // The name stays a name: TYPE is done inside the program, never by a shell. It goes
      // relative to the host's directory, where every call runs: the command tail holds 128
      // characters, and a whole path cut short there would name some other file.
      Text command = "TYPE ";
      command += PathInHostDirectory(p, *path);
      if (!CommandTail(p, command).View().ends_with(command.View())) {
        Text tooLong = "File ";
        tooLong += p.console.AnswerLine;
        tooLong += " is not available.";
        SendLine(p, tooLong);
        break;
      }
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
    switch (p.host.ExecuteForCallers || choice != 'E' ? choice : ' ') {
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
    // A caller gone during a command or a transfer hears no menu: the modem would take it.
    if (call.state == CallState::kGoing && call.carrierAtAnswer && p.host.CallGone)
      call.state = CallState::kCallerGone;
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
  p.host.CallWatched = call.carrierAtAnswer;
  p.host.CallGone = false;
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
  p.host.FailedCallsInRow = loggedIn ? 0 : p.host.FailedCallsInRow + 1;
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

// Whatever the call left running is ended: a command's process group, the call's watch.
void EndCallWork(Program& p) {
  p.host.CallWatched = false;
  p.host.CallGone = false;
  p.pc.interpreter.EndCallerCommands();
}

// Everything received until the line has nothing more: result codes, the rest of a call.
void DiscardReceived(Program& p) {
  for (bool any = true; any;) {
    p.pc.machine.WaitIoPass();
    any = false;
    std::uint8_t b;
    for (std::uint16_t got = 1; got;) {
      FetchByte(p, b, got);
      any = any || got;
    }
  }
}

// A wait with DTR off. The receive interrupt raises DTR again with every byte it takes (a
// RING the modem reports meanwhile): DTR goes off again at once, long before the next ring,
// at which a modem still set to answer would take the waiting caller into a host not ready
// for one.
void DelayWithDtrOff(Program& p, std::uint32_t ms) {
  constexpr std::uint32_t kSliceMs = 100;
  for (std::uint32_t done = 0; done < ms; done += kSliceMs) {
    SetDtr(p, false);
    p.pc.crt.Delay(std::min(kSliceMs, ms - done));
  }
  SetDtr(p, false);
}

// The hang-up between calls. DTR stays off until the modem is to answer again, so that no
// one is answered while the last call's work is ended; then nothing the modem or the last
// caller sent is left to be read as the next call's.
void HangUp(Program& p) {
  DrainTransmitter(p);  // the caller's last line
  SetDtr(p, false);
  EndCallWork(p);
  DelayWithDtrOff(p, kHangUpMs);
  DiscardReceived(p);
}

// The modem back to its stored profile, whatever the last call's bytes set in it after the
// hang-up; its replies are read and dropped. False when the operator aborts meanwhile.
bool ResetModem(Program& p) {
  p.host.NoEcho = true;
  SendLine(p, "ATZ");
  ElapsedSeconds(p, true);
  Text reply;
  do {
    RemoteLineInput(p, 1, reply, kAnswerLength);
    if (p.host.RemoteInputAborted) return false;
    if (reply == "OK") break;
  } while (ElapsedSeconds(p, false) < kModemResetSeconds);
  return true;
}

// After a run of calls without a log-in, the wait before the next can be answered; false
// when the operator aborts meanwhile.
bool PauseAfterFailedCalls(Program& p) {
  const int over = p.host.FailedCallsInRow - kFreeFailedCalls;
  if (over <= 0) return true;
  double seconds = kFirstAnswerPauseSeconds;
  for (int i = 1; i < over && seconds < kLongestAnswerPauseSeconds; ++i)
    seconds *= 2;
  if (seconds > kLongestAnswerPauseSeconds) seconds = kLongestAnswerPauseSeconds;
  Text line = "Calls in a row without a log-in: ";
  line += std::to_string(p.host.FailedCallsInRow);
  line += "; the next is answered in ";
  line += std::to_string(static_cast<int>(seconds));
  line += " seconds.";
  LogLine(p, line);
  p.pc.crt.WriteLn(line.View());
  ElapsedSeconds(p, true);
  while (ElapsedSeconds(p, false) < seconds) {
    if (p.pc.crt.KeyPressed() && HandlePolledKey(p)) return false;
    DelayWithDtrOff(p, 100);
  }
  DiscardReceived(p);
  return true;
}

// Hangs up, sets the modem to answer and waits for RING; false when host mode ends.
bool WaitForCall(Program& p) {
  HangUp(p);
  p.pc.dos.ChangeDirectory(p.host.SavedDirectory);
  p.flags.ViewFlag = false;
  if (!PauseAfterFailedCalls(p)) return false;
  CommSettings(p, '2');  // DTR comes back with the port
  if (!ResetModem(p)) return false;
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
  EndCallWork(p);
  p.pc.interpreter.EndCallerCommandWhen({});
  p.pc.interpreter.HideInListings({});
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
  p.host.ExecuteForCallers = p.settings.hostExecute;
  p.host.FailedCallsInRow = 0;
  p.host.LogFailureReported = false;
  p.pc.interpreter.HideInListings(HostPrivateFiles(p));
  // A caller's command ends when the call does, or at the operator's abort or end.
  p.pc.interpreter.EndCallerCommandWhen([&p] {
    const pc::Keyboard& keys = p.pc.machine.keyboard;
    return (p.host.CallWatched && HostCallGone(p)) || keys.Holds(kCtrlA) || keys.Holds(kCtrlT) ||
           keys.Holds(kCtrlC);
  });
  while (WaitForCall(p) && AnswerCall(p)) {
  }
  EndHostMode(p);
}

}  // namespace quorvel
