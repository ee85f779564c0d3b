// The bounds of a call in the real program: a caller who hangs up in the middle of a transfer,
// a caller who comes while host mode is not yet ready for one, and callers who keep failing to
// log in. Each call ends with the line, leaves nothing behind, and the next starts at the
// log-in prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "host_rig.h"

namespace quorvel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The CPU time the process has had so far, user and system, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)   // state is field 3
    if (number == 14 || number == 15) ticks += std::stoull(field);  // utime, stime
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// After a call that ended badly: host mode waits for the next call, its log no longer grows,
// and the program is idle (its CPU time under 5 % of the wall time over three seconds).
void ExpectQuietAfterTheCall(HostRig& rig) {
  rig.WaitForNextCall();
  const std::size_t logSize = rig.Log().size();
  const double cpuBefore = CpuSeconds(rig.app.Pid());
  const auto from = Clock::now();
  PumpUntil(
      rig.app, [&] { return Clock::now() - from >= milliseconds(3'000); }, milliseconds(10'000));
  const double wall = SecondsBetween(from, Clock::now());
  const double cpu = CpuSeconds(rig.app.Pid()) - cpuBefore;
  std::printf("afterwards: %.2f s of CPU in %.2f s\n", cpu, wall);
  EXPECT_LT(cpu, 0.05 * wall) << cpu << " s of CPU in " << wall << " s";
  EXPECT_EQ(rig.Log().size(), logSize) << rig.Log().substr(logSize);
}

// A caller who hangs up in the middle of a transfer: the call ends at once (sooner than any
// time-out of the transfer), an upload's part file goes, the log says the call ended, and the
// program is quiet until the next caller, who is served.
TEST(HostE2e, AHangUpMidTransferEndsTheCallAtOnce) {
  struct Case {
    const char* name;
    const char* choice;  // u or d
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"XMODEM download", "d", "big.bin", "c"},
      {"XMODEM upload", "u", "up.bin", "c"},
      {"ASCII upload", "u", "up.txt", "y"},
  };
  HostRig rig({{"QUORVEL.USR", kPlainUsers}, {"BIG.BIN", BinaryData(4 << 20)}});
  AppUnderTest& app = rig.app;
  WriteFile(rig.callerDir / "up.bin", BinaryData(4 << 20));
  std::string text;
  for (int line = 0; text.size() < (1 << 20); ++line)
    text += "line " + std::to_string(line) + " of a long text upload\r\n";
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upload = *c.choice == 'u';
    const fs::path arriving = (upload ? app.WorkDir() : rig.callerDir) / c.file;
    {
      TelnetRelay caller(rig.port);
      LogIn(app, caller, "bob,secret");
      FilesChoice(app, caller, c.choice, c.file, c.type);
      caller.Await(app, upload ? "READY TO UPLOAD\r\n" : "READY TO DOWNLOAD\r\n");
      if (*c.type == 'y')
        caller.Send(text);
      else if (upload)
        caller.Start({"sx", "-X", c.file}, rig.callerDir, rig.callerDir / "sx.log");
      else
        caller.Start({"rx", "-X", "-c", c.file}, rig.callerDir, rig.callerDir / "rx.log");
      EXPECT_TRUE(PumpUntil(
          app,
          [&] {
            std::error_code ignored;
            return fs::file_size(arriving, ignored) > 8'000;
          },
          milliseconds(30'000)));
      caller.Kill();
      caller.HangUp();
    }
    const auto dropped = Clock::now();
    ++calls;
    rig.WaitForLog("Ending date and time = ", calls, milliseconds(30'000));
    const double seconds = SecondsBetween(dropped, Clock::now());
    std::printf("%s: the call ended %.2f s after the drop\n", c.name, seconds);
    EXPECT_LT(seconds, 5.0) << "the call ends with the line, not by a time-out";
    if (upload) {
      EXPECT_FALSE(fs::exists(arriving)) << "no part of the file under its name";
      EXPECT_NE(rig.Log().find(std::string("Upload of ") + c.file + " not completed"),
                std::string::npos)
          << rig.Log();
    }
    ExpectQuietAfterTheCall(rig);
  }
  TelnetRelay next(rig.port);
  LogIn(app, next, "bob,secret");
  EXPECT_EQ(Occurrences(next.Heard(), "Enter username,password : "), 1);
  LogOffAndEnd(rig, next);
}

// A call that comes while host mode is not ready for one (starting, or hanging up after a
// caller who dropped mid-menu) reaches the log-in prompt and nothing else: no byte of another
// call, no result code, and its Enter is not taken as an empty log-in.
TEST(HostE2e, ACallBeforeHostModeIsReadyStartsAtTheLogIn) {
  for (const bool duringStartUp : {true, false}) {
    SCOPED_TRACE(duringStartUp ? "during host start-up" : "0.2 s after a drop mid-menu");
    HostRig rig({{"QUORVEL.USR", kPlainUsers}}, "host.log", !duringStartUp);
    AppUnderTest& app = rig.app;
    if (!duringStartUp) {
      TelnetRelay first(rig.port);
      LogIn(app, first, "bob,secret");
      first.Answer(app, "Enter your choice : ", "f\r");
      first.HangUp();  // the files menu goes to a line that is gone
      std::this_thread::sleep_for(milliseconds(200));
    }
    TelnetRelay caller(rig.port);
    caller.Send("\r");  // the caller's Enter, typed before any answer
    if (duringStartUp) {
      EXPECT_EQ(rig.Log().find("ATV1"), std::string::npos) << "the modem is not set up yet";
    }
    caller.Answer(app, "Enter username,password : ", "bob,secret\r");
    caller.Await(app, "QUORVEL Host mode version 2.4B2\r\n");
    const std::string heard = caller.Heard();
    const std::size_t prompt = heard.find("Enter username,password : ");
    EXPECT_EQ(heard.substr(0, prompt).find_first_not_of("\r\n"), std::string::npos)
        << "before the prompt: " << heard.substr(0, prompt);
    EXPECT_EQ(Occurrences(heard, "Enter username,password : "), 1) << heard;
    const std::string log = LogOffAndEnd(rig, caller);
    EXPECT_EQ(Occurrences(log, "Enter username,password : \r\n"), 0) << "no empty log-in";
  }
}

// Callers who keep failing to log in: three failed calls are free; after the fourth the host
// waits 10 s before it answers again, and says so in the log. A log-in ends the run.
TEST(HostE2e, RepeatedFailedCallsWaitBeforeTheNextAnswer) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}});
  AppUnderTest& app = rig.app;
  for (int call = 1; call <= 4; ++call) {
    SCOPED_TRACE(call);
    if (call > 1) rig.WaitForNextCall();
    TelnetRelay guesser(rig.port);
    guesser.Send("\r");
    guesser.Answer(app, "Enter username,password : ", "bob,guess" + std::to_string(call) + "\r");
    guesser.Await(app, "Enter username,password : ");  // the second attempt: it hangs up
    guesser.HangUp();
    rig.WaitForLog("Ending date and time = ", call, milliseconds(20'000));
  }
  const auto fourthEnded = Clock::now();
  TelnetRelay caller(rig.port);  // rings at once, answered only after the wait
  caller.Send("\r");
  caller.Await(app, "Enter username,password : ", milliseconds(60'000));
  const double waited = SecondsBetween(fourthEnded, Clock::now());
  EXPECT_GE(waited, 10.0);
  caller.Send("bob,secret\r");
  caller.Await(app, "QUORVEL Host mode version 2.4B2\r\n");
  const std::string log = LogOffAndEnd(rig, caller);
  ExpectLogLines(log, {"Enter username,password : bob", "Ending date and time = *",
                       "Calls in a row without a log-in: 4; the next is answered in 10 seconds.",
                       "ATZ", "ATV1 X1 S0=1", "Start date and time -- *",
                       "Enter username,password : bob", "QUORVEL Host mode version 2.4B2"});
  EXPECT_EQ(Occurrences(log, "Calls in a row without a log-in"), 1) << log;
}

}  // namespace
}  // namespace quorvel::e2e
