// Host mode in the real program, called up through its embedded modem by real clients:
// Debian's telnet client and socat, and lrzsz's sx and rx behind a relay that speaks telnet
// in binary mode. The log file is read back line by line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host_rig.h"

namespace quorvel::e2e {
namespace {

namespace fs = std::filesystem;

// A whole call is two tests, each a call of its own, so that neither holds the suite's time:
// the listing, TYPE and both XMODEM transfers; then both ASCII transfers, a message and a
// command.
TEST(HostE2e, ACallWithXmodemTransfersThroughTheTelnetRelay) {
  const std::string download = BinaryData(50'000);
  const std::string upload = BinaryData(33'333);
  HostRig rig(
      {{"QUORVEL.USR", kPlainUsers}, {"NOTES.TXT", "hello notes\r\n"}, {"DOWN.BIN", download}});
  AppUnderTest& app = rig.app;
  WriteFile(rig.callerDir / "up.bin", upload);
  TelnetRelay caller(rig.port);
  LogIn(app, caller, "bob,secret");
  EXPECT_TRUE(caller.Binary()) << "the call speaks telnet in binary mode both ways";

  FilesChoice(app, caller, "l");
  caller.Await(app, "NOTES.TXT");
  caller.Await(app, "File(s)");
  FilesChoice(app, caller, "t", "notes.txt");
  caller.Await(app, "hello notes\r\r\n");

  FilesChoice(app, caller, "u", "up.bin", "c");
  caller.Await(app, "READY TO UPLOAD\r\n");
  EXPECT_EQ(caller.Run(&app, {"sx", "-X", "up.bin"}, rig.callerDir, rig.callerDir / "sx.log",
                       milliseconds(60'000)),
            0)
      << ReadFile(rig.callerDir / "sx.log");
  caller.Await(app, "FILE RECEIVED\r\n");
  EXPECT_EQ(ReadFile(app.WorkDir() / "up.bin"), Padded(upload, '\x1a'));

  FilesChoice(app, caller, "d", "down.bin", "C");
  caller.Await(app, "READY TO DOWNLOAD\r\n");
  EXPECT_EQ(caller.Run(&app, {"rx", "-X", "-c", "down.bin"}, rig.callerDir,
                       rig.callerDir / "rx.log", milliseconds(60'000)),
            0)
      << ReadFile(rig.callerDir / "rx.log");
  EXPECT_EQ(ReadFile(rig.callerDir / "down.bin"), Padded(download, '\0'));

  const std::string log = LogOffAndEnd(rig, caller);
  ExpectLogLines(
      log, {"ATV1 X1 S0=1", "Start date and time -- *", "Enter username,password : bob",
            "QUORVEL Host mode version 2.4B2",
            "(E)xecute DOS command, (F)iles menu, (L)ogoff, (M)essage to operator.",
            "Enter your choice : f", "Files menu.", "(T)ype, (L)ist of files, (U)pload, (D)ownload",
            "Enter your choice : l", "Enter file name : up.bin", "READY TO UPLOAD", "FILE RECEIVED",
            "READY TO DOWNLOAD", "Logged off.", "Ending date and time = *", "ATZ"});
  EXPECT_EQ(log.find("secret"), std::string::npos) << "the password never reaches the log";
}

TEST(HostE2e, ACallWithAsciiTransfersAMessageAndACommandThroughTheTelnetRelay) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}});
  AppUnderTest& app = rig.app;
  TelnetRelay caller(rig.port);
  LogIn(app, caller, "bob,secret");

  FilesChoice(app, caller, "u", "ascii.txt", "y");
  caller.Await(app, "YOU HAVE 30 SECONDS TO START SENDING FILE.\r\n");
  caller.Send("first line\r\nsecond line\r\n");
  caller.Await(app, "FILE RECEIVED\r\n", milliseconds(30'000));  // 8 quiet seconds end it
  EXPECT_EQ(ReadFile(app.WorkDir() / "ascii.txt"), "first line\r\nsecond line\r\n");

  // An ASCII download runs the file through the script engine: its lines, then a bare line.
  FilesChoice(app, caller, "d", "ascii.txt", "y");
  caller.Await(app, "READY TO DOWNLOAD\r\n");
  caller.Await(app, "first line\r\nsecond line\r\n\r\n", milliseconds(20'000));

  caller.Answer(app, "Enter your choice : ", "m\r");
  caller.Answer(app, "Enter message : ", "hello operator\r");
  EXPECT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("hello operator"); }))
      << app.Dump();
  EXPECT_GT(app.Screen().Bells(), 0);

  caller.Answer(app, "Enter your choice : ", "e\r");
  caller.Answer(app, "Enter DOS command line to execute : ", "echo harmless-$((6*7))\r");
  caller.Await(app, "harmless-42\r\n");  // CR LF, whatever the command writes

  const std::string log = LogOffAndEnd(rig, caller);
  ExpectLogLines(log,
                 {"ATV1 X1 S0=1", "Start date and time -- *", "Enter username,password : bob",
                  "QUORVEL Host mode version 2.4B2", "YOU HAVE 30 SECONDS TO START SENDING FILE.",
                  "FILE RECEIVED", "READY TO DOWNLOAD", "Enter message : hello operator",
                  "Enter DOS command line to execute : echo harmless-$((6*7))", "Logged off.",
                  "Ending date and time = *", "ATZ"});
  EXPECT_EQ(log.find("secret"), std::string::npos) << "the password never reaches the log";
}

TEST(HostE2e, TelnetAndSocatCallersLogInFailAndHangUp) {
  const std::string hashLine = UserLine("ann", "open sesame");
  ASSERT_TRUE(hashLine.starts_with("ann,$y$")) << hashLine;
  const std::string longLine = "long," + std::string(75, 'p');  // 80 characters
  HostRig rig({{"QUORVEL.USR", kPlainUsers + hashLine + "\r\n" + longLine + "tail\r\n"}});
  AppUnderTest& app = rig.app;

  // Three wrong answers: the letter case, a blank at the end, a blank after the comma.
  {
    auto telnet = TelnetClient(rig.port);
    telnet->Await(app, "Connected to 127.0.0.1.");
    telnet->Send("\r");
    for (const char* answer : {"BOB,secret\r", "bob,secret \r", "bob, secret\r"})
      telnet->Answer(app, "Enter username,password : ", answer);
    telnet->Await(app, "Invalid username,password pair.\r\nUser logged off.\r\n");
    EXPECT_NE(telnet->Wait(&app, milliseconds(10'000)), -1) << "the host hung up";
    EXPECT_NE(telnet->Heard().find("Connection closed by foreign host."), std::string::npos);
    EXPECT_EQ(telnet->Heard().find("secret"), std::string::npos) << "no echo of the answers";
  }

  // A hash line; the operator's message; a second caller hears BUSY; a drop mid-menu.
  rig.WaitForNextCall();
  {
    auto telnet = TelnetClient(rig.port);
    telnet->Await(app, "Connected to 127.0.0.1.");
    LogIn(app, *telnet, "ann,open sesame");
    telnet->Await(app, "Enter your choice : ");
    {
      auto second = SocatCaller(rig.port);
      EXPECT_NE(second->Wait(&app, milliseconds(10'000)), -1);
      EXPECT_EQ(second->Heard(), "BUSY\r\n");
    }
    app.Type("x");
    EXPECT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter message : "); }))
        << app.Dump();
    app.Type("hello caller\r");
    telnet->Await(app, "Message from operator ....\r\nhello caller\r\n");
    telnet->Await(app, "Not a valid command.\r\n");  // the read gave its line up
    telnet->Await(app, "Enter your choice : ");
    telnet->HangUp();
  }
  rig.WaitForLog("Ending date and time = ", 1, milliseconds(40'000));

  // socat, and a user-file line over 80 characters that counts by its first 80.
  rig.WaitForNextCall();
  {
    auto socat = SocatCaller(rig.port);
    LogIn(app, *socat, longLine);
    socat->Answer(app, "Enter your choice : ", "l\r");
    socat->Await(app, "Logged off.\r\n");
  }
  rig.WaitForLog("Ending date and time = ", 2, milliseconds(10'000));
  rig.AbortHostMode();
  const std::string log = rig.Log();
  ExpectLogLines(
      log,
      {"Start date and time -- *", "Enter username,password : BOB", "Enter username,password : bob",
       "Enter username,password : bob", "Invalid username,password pair.", "User logged off.",
       "Start date and time -- *", "Enter username,password : ann",
       "QUORVEL Host mode version 2.4B2", "\aMessage from operator ....", "Not a valid command.",
       "Ending date and time = *", "Start date and time -- *", "Enter username,password : long",
       "QUORVEL Host mode version 2.4B2", "Logged off.", "Ending date and time = *"});
  for (const char* secret : {"secret", "sesame", "ppp"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A caller hangs up while a command of theirs runs and a second caller is waiting: the
// command and its group end, and the second caller starts at the log-in, never inside the
// first one's session.
TEST(HostE2e, AHangUpDuringACommandEndsItAndTheNextCallerLogsIn) {
  const char* commands[] = {"sleep 30", "sh", "cat"};
  HostRig rig({{"QUORVEL.USR", kPlainUsers}});
  AppUnderTest& app = rig.app;
  int calls = 0;
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const std::string pidFile = std::string("e") + std::to_string(calls) + ".pid";
    auto first = SocatCaller(rig.port);
    LogIn(app, *first, "bob,secret");
    first->Answer(app, "Enter your choice : ", "e\r");
    first->Answer(app, "Enter DOS command line to execute : ",
                  "echo $$ > " + pidFile + "; exec " + command + "\r");
    EXPECT_TRUE(PumpUntil(
        app, [&] { return !ReadFile(app.WorkDir() / pidFile).empty(); }, milliseconds(20'000)));
    first->HangUp();
    // A caller who comes before the modem has seen the drop hears BUSY (the line still holds
    // the first call) and calls again, as a person would.
    std::unique_ptr<ProcessCaller> second;
    for (int attempt = 0; attempt < 10; ++attempt) {
      second = SocatCaller(rig.port);
      second->Send("\r");
      bool busy = false;
      PumpUntil(
          app,
          [&] {
            const std::string heard = second->Heard();
            busy = heard.find("BUSY") != std::string::npos;
            return busy || heard.find("Enter username,password : ") != std::string::npos;
          },
          milliseconds(30'000));
      if (!busy) break;
    }
    try {
      second->Await(app, "Enter username,password : ", milliseconds(30'000));
    } catch (...) {
      ADD_FAILURE() << command << ": the second caller heard " << second->Heard().size()
                    << " bytes: " << second->Heard() << "\nthe log:\n"
                    << rig.Log() << "\nthe screen:\n"
                    << app.Dump();
      throw;
    }
    EXPECT_EQ(second->Heard().find("Enter your choice"), std::string::npos) << second->Heard();
    EXPECT_TRUE(ProcessGone(app.WorkDir() / pidFile)) << "the first caller's command ended";
    second->Send("bob,secret\r");
    second->Answer(app, "Enter your choice : ", "l\r");
    second->Await(app, "Logged off.\r\n");
    calls += 2;
    rig.WaitForLog("Ending date and time = ", calls, milliseconds(20'000));
    rig.WaitForNextCall();
    rig.WaitForNextCall();
  }
  rig.AbortHostMode();
  const std::string log = rig.Log();
  std::size_t starts = 0;
  for (std::size_t at = log.find("Start date and time"); at != std::string::npos;
       at = log.find("Start date and time", at + 1))
    ++starts;
  EXPECT_EQ(starts, 6u) << log;
}

// Names a caller may not have: outside the directory, the user file, the log, a control
// character; each is refused with a line and nothing is served or created.
TEST(HostE2e, NamesOutsideTheHostsFilesAreRefused) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}, {"NOTES.TXT", "hello notes\r\n"}});
  AppUnderTest& app = rig.app;
  auto caller = SocatCaller(rig.port);
  LogIn(app, *caller, "bob,secret");
  struct Case {
    const char* choice;
    std::string name;
    const char* type;
    const char* heard;
  };
  const Case cases[] = {
      {"t", "../../../../etc/passwd", "", "Only the files of this host's directory"},
      {"t", "/etc/passwd", "", "Only the files of this host's directory"},
      {"d", "/proc/self/environ", "c", "Only the files of this host's directory"},
      {"d", "sub/../../etc/passwd", "y", "Only the files of this host's directory"},
      {"t", "quorvel.usr", "", "File quorvel.usr is not available."},
      {"d", "host.log", "y", "File host.log is not available."},
      {"u", "../x.txt", "y", "Only the files of this host's directory"},
      {"u", "/tmp/quorvel-host-e2e.txt", "y", "Only the files of this host's directory"},
      {"u", "ctl\x1b[5mname", "y", "A file name must be made of letters"},
      {"u", "nodir/x.txt", "y", "File nodir/x.txt is not available."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilesChoice(app, *caller, c.choice, c.name, c.type);
    caller->Await(app, c.heard);
  }
  FilesChoice(app, *caller, "l");
  caller->Await(app, "File(s)");
  EXPECT_EQ(caller->Heard().find("root:"), std::string::npos);
  EXPECT_EQ(caller->Heard().find("secret"), std::string::npos);
  EXPECT_EQ(caller->Heard().find("QUORVEL.USR "), std::string::npos) << "not listed";
  EXPECT_FALSE(fs::exists("/tmp/quorvel-host-e2e.txt"));
  EXPECT_EQ(rig.Log().find("\x1b"), std::string::npos) << "the log holds no raw ESC";
  EXPECT_NE(rig.Log().find("ctl^[[5mname"), std::string::npos);
  caller->Answer(app, "Enter your choice : ", "l\r");
  caller->Await(app, "Logged off.\r\n");
  rig.WaitForLog("Ending date and time = ", 1, milliseconds(10'000));
  rig.AbortHostMode();
}

// A caller's command does not outlive the operator's abort, nor the program ended by a signal.
TEST(HostE2e, TheOperatorsAbortAndSigtermEndACallersCommand) {
  for (const bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "Ctrl-A");
    HostRig rig({{"QUORVEL.USR", kPlainUsers}});
    AppUnderTest& app = rig.app;
    auto caller = SocatCaller(rig.port);
    LogIn(app, *caller, "bob,secret");
    caller->Answer(app, "Enter your choice : ", "e\r");
    caller->Answer(app, "Enter DOS command line to execute : ", "echo $$ > e.pid; exec sleep 40\r");
    const fs::path pidFile = app.WorkDir() / "e.pid";
    ASSERT_TRUE(PumpUntil(
        app, [&] { return !ReadFile(pidFile).empty(); }, milliseconds(20'000)));
    if (bySignal) {
      app.Signal(SIGTERM);
      EXPECT_EQ(app.WaitExit(milliseconds(20'000)), ExitStatus::Code(128 + SIGTERM));
    } else {
      rig.AbortHostMode();
    }
    EXPECT_TRUE(ProcessGone(pidFile)) << "the command ended with host mode or the program";
  }
}

// A telnet sub-negotiation far past the codec's buffer is dropped whole: none of its bytes
// reach the log-in prompt as typing.
TEST(HostE2e, AnOverLongSubnegotiationNeverBecomesTyping) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}});
  AppUnderTest& app = rig.app;
  auto caller = SocatCaller(rig.port);
  caller->Send("\xff\xfa\x18" + std::string(40'000, 'Q') + "\xff\xf0\r");
  caller->Answer(app, "Enter username,password : ", "bob,secret\r");
  caller->Await(app, "QUORVEL Host mode version 2.4B2\r\n");
  caller->Answer(app, "Enter your choice : ", "l\r");
  caller->Await(app, "Logged off.\r\n");
  rig.WaitForLog("Ending date and time = ", 1, milliseconds(10'000));
  EXPECT_EQ(caller->Heard().find("QQ"), std::string::npos);
  EXPECT_EQ(rig.Log().find("QQ"), std::string::npos);
  rig.AbortHostMode();
}

// A minute of real time; the unit tests cover the ending time on the virtual clock.
TEST(HostE2eSlow, TheEndingTimeEndsHostMode) {
  const std::time_t next = std::time(nullptr) + 60;
  std::tm when{};
  localtime_r(&next, &when);
  char ending[8];
  std::snprintf(ending, sizeof ending, "%02d:%02d", when.tm_hour, when.tm_min);
  HostRig rig({{"QUORVEL.USR", kPlainUsers}}, std::string("timed.log,") + ending);
  // The first minute's wait ends past the next minute's start.
  EXPECT_TRUE(rig.app.WaitUntil(MenuShown, milliseconds(75'000))) << rig.app.Dump();
  EXPECT_TRUE(rig.Log().starts_with("ATZ\r\nATV1 X1 S0=1\r\n")) << rig.Log();
}

// A caller's command that prints a megabyte while the caller types: all of it reaches the
// caller in order, and the menu comes back after it.
TEST(HostE2e, ACommandThatPrintsAMegabyteWhileTheCallerTypes) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}});
  AppUnderTest& app = rig.app;
  auto socat = SocatCaller(rig.port);
  LogIn(app, *socat, "bob,secret");
  socat->Answer(app, "Enter your choice : ", "e\r");
  socat->Answer(app, "Enter DOS command line to execute : ", "seq 1 150000; echo done-$((6*7))\r");
  for (int i = 0; i < 40 && !socat->HeardSinceMark("done-42"); ++i) {
    socat->Send("typed ahead\r");
    app.Pump(milliseconds(20));
  }
  socat->Await(app, "done-42", milliseconds(60'000));
  std::string printed;
  for (int i = 1; i <= 150000; ++i)
    printed += std::to_string(i) + "\r\n";  // a caller gets CR LF line ends
  const std::string heard = socat->Heard();
  EXPECT_NE(heard.find(printed), std::string::npos)
      << "the output is not whole: " << heard.size() << " bytes heard";
  socat->Answer(app, "Enter your choice : ", "l\r");
  socat->Await(app, "Logged off.\r\n");
}

}  // namespace
}  // namespace quorvel::e2e
