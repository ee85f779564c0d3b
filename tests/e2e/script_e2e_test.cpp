// Log-on dialogues driven by inline scripts from a command file, against real remotes on a
// pseudo-terminal cable: a scripted host of the test's own that prompts in pieces, and a real
// shell behind socat whose prompt the script waits for and to which it sends commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "pty_cable.h"
#include "remote_end.h"
#include "support/child_process.h"

namespace quorvel::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ScriptE2e, LogsOnToAHostThatPromptsInPieces) {
  AppOptions options;
  options.arguments = {"run.cmd", "alice"};
  options.files = {{"run.cmd",
                    "B4\r\n"
                    "SI\r\n"
                    "|TIMEOUT 10\r\n"
                    "|WAIT login:\r\n"
                    "|%2\r\n"
                    "|WAIT Password:\r\n"
                    "secret\r\n"
                    "|CASE\r\n"
                    "|menu>=MENU\r\n"
                    "|denied=DENIED\r\n"
                    "|ENDCASE\r\n"
                    "|EXIT\r\n"
                    "|LABEL MENU\r\n"
                    "|SEND NR \"1\"\r\n"
                    "|WAIT bye\r\n"
                    "|EOF\r\n"
                    "N\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& host = cable.line;

  // The prompt split across two reads and by a line end: CR and LF never count.
  host.Send(app, "Welcome\r\nlo");
  app.Pump(300ms);
  host.Send(app, "g\r\nin:");
  EXPECT_EQ(Printable(host.Receive(app, 7)), Printable("alice\r\n"));  // %2
  host.Send(app, "Pass");
  app.Pump(200ms);
  host.Send(app, "word:");
  EXPECT_EQ(Printable(host.Receive(app, 8)), Printable("secret\r\n"));
  host.Send(app, "Main\r\n me");
  app.Pump(200ms);
  host.Send(app, "nu>");
  EXPECT_EQ(host.Receive(app, 1), "1");
  host.Send(app, "bye");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(host.Pending()), "") << "nothing after the menu choice";
}

TEST(ScriptE2e, TalksToARealShell) {
  TempDir links;
  const auto linkPath = links.Path() / "shell";
  testing::ChildOptions socat;
  socat.argv = {"socat", "pty,link=" + linkPath.string() + ",raw,echo=0",
                "EXEC:/bin/sh -i,pty,stderr,setsid,ctty"};
  socat.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=READY> ", "HOME=/tmp"};
  socat.limitSeconds = 60;
  testing::ChildProcess shell(socat);
  ASSERT_TRUE(WaitForPath(nullptr, linkPath));

  TempDir work;
  const std::string marker = (work.Path() / "marker.txt").string();
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.environment = {{"QUORVEL_COM1", linkPath.string()}, {"QUORVEL_COM2", "none"}};
  options.files = {{"run.cmd",
                    "B4\r\n"
                    "SI\r\n"
                    "|TIMEOUT 10\r\n"
                    "|ON TIMEOUT LOST\r\n"
                    "|WAIT READY>\r\n"
                    "echo hello-$((40+2))\r\n"
                    "|WAIT hello-42\r\n"
                    "|WAIT READY>\r\n"
                    "echo answered > " +
                        marker +
                        "\r\n"
                        "|WAIT READY>\r\n"
                        "exit\r\n"
                        "|EXIT\r\n"
                        "|LABEL LOST\r\n"
                        "echo timed-out > " +
                        marker +
                        "\r\n"
                        "|EOF\r\n"
                        "N\r\n"}};
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(30'000ms), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(shell.Wait(10'000), 0);
  EXPECT_EQ(testing::ReadFile(marker), "answered\n");
}

bool MessageShown(const Screen& s) {
  return s.Text(61, 1, 19) == "Any key to continue";
}

// The whole of an automated run: B sets 2400 baud and 8 bits; D dials our listener through
// the embedded modem; S with I logs on inline; R with C receives a file by XMODEM from sx on
// the same call; E resets the modem and ends the program.
TEST(ScriptE2e, TheTypicalRunLogsOnThenReceivesAFile) {
  TcpListener listener;
  std::string data;
  for (int i = 0; i < 3000; ++i)
    data += static_cast<char>((i * 7) & 0xFF);
  TempDir far;
  const std::string sent = (far.Path() / "data.bin").string();
  {
    std::ofstream out(sent, std::ios::binary);
    out << data;
  }
  AppOptions options;
  options.arguments = {"run.cmd", "alice"};
  options.environment = {{"QUORVEL_COM2", "none"}};
  options.files = {{"run.cmd", "B4\r\nD\r\nATDT tcp:127.0.0.1:" + std::to_string(listener.Port()) +
                                   "\r\n"
                                   "SI\r\n"
                                   "|TIMEOUT 10\r\n"
                                   "|WAIT login:\r\n"
                                   "|%2\r\n"
                                   "|WAIT Password:\r\n"
                                   "secret\r\n"
                                   "|WAIT ready\r\n"
                                   "|EOF\r\n"
                                   "RCin.bin\r\n"
                                   "E\r\n"}};
  AppUnderTest app(std::move(options));
  RemoteEnd call = listener.Accept(app);
  call.Send(app, "\r\nlogin:");
  EXPECT_EQ(Printable(call.Receive(app, 7)), Printable("alice\r\n"));
  call.Send(app, "Password:");
  EXPECT_EQ(Printable(call.Receive(app, 8)), Printable("secret\r\n"));
  call.Send(app, "ready");

  fcntl(call.Fd(), F_SETFL, fcntl(call.Fd(), F_GETFL) & ~O_NONBLOCK);  // sx reads it blocking
  testing::ChildOptions sx;
  sx.argv = {"sx", "-q", sent};
  sx.input = call.Fd();
  sx.output = call.Fd();
  sx.limitSeconds = 60;
  testing::ChildProcess sender(sx);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!sender.Reap(false) && std::chrono::steady_clock::now() < deadline)
    app.Pump(50ms);
  // The ACK of the EOT reaches sx before E hangs up: sx reports success.
  EXPECT_EQ(sender.Wait(1'000), 0);
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  std::string padded = data;
  padded.resize((data.size() + 127) / 128 * 128, '\x1a');
  std::ifstream in(app.WorkDir() / "in.bin", std::ios::binary);
  const std::string received{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(received.size(), padded.size());
  EXPECT_TRUE(received == padded);
}

// A file sent with type Y, with its commands, through the menu's own prompts: a remote that
// prompts for each of three data lines (REPEAT WAIT), a subroutine, a jump to a label that is
// not there (the message comes once the file has been read to its end), and nothing after.
TEST(ScriptE2e, AFileSentWithTypeY) {
  AppOptions options;
  options.files = {{"up.txt",
                    "|TIMEOUT 10\r\n"
                    "|REPEAT WAIT ?\r\n"
                    "one\r\n"
                    "two\r\n"
                    "three\r\n"
                    "{\r\n"
                    "ZSI\r\n"
                    "|GOSUB SUB\r\n"
                    "|GOTO NOWHERE\r\n"
                    "never\r\n"
                    "|LABEL SUB\r\n"
                    "sub\r\n"
                    "|RETURN\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); })) << app.Dump();
  app.Type("Sy");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      << app.Dump();
  app.Type("up.txt\r");
  for (const char* expected : {"one\r\n", "two\r\n", "three\r\n"}) {
    app.Pump(100ms);
    EXPECT_EQ(Printable(line.Pending()), "") << "sent before its prompt";
    line.Send(app, "?");
    EXPECT_EQ(Printable(line.Receive(app, std::string(expected).size())), Printable(expected));
  }
  EXPECT_EQ(Printable(line.Receive(app, 5)), Printable("sub\r\n"));
  ASSERT_TRUE(app.WaitUntil(MessageShown)) << app.Dump();
  EXPECT_TRUE(app.Screen().Shows("Label NOWHERE not found.")) << app.Dump();
  app.Type(" ");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); })) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "") << "nothing after the message, not even a bare CR LF";
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

// A plain text file with type Y from a command file: its lines with CR LF, the ZSI line held
// back, and a bare CR LF after the last line; an inline WAIT then keeps the program on the
// line until the remote has read it all.
TEST(ScriptE2e, AFileEndsWithABareLineEnd) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"up.txt", "first\r\nZSI\r\nlast"},
                   {"run.cmd", "SYup.txt\r\nSI\r\n|TIMEOUT 10\r\n|WAIT bye\r\n|EOF\r\nN\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  const std::string expected = "first\r\nlast\r\n\r\n";
  EXPECT_EQ(Printable(line.Receive(app, expected.size())), Printable(expected));
  line.Send(app, "bye");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

// Waits against a remote that is slow but alive, then silent, and the operator's Ctrl-A.
TEST(ScriptE2e, TimeoutsMeasureSilence) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"run.cmd",
                    "SI\r\n"
                    "|TIMEOUT 2\r\n"
                    "|ON TIMEOUT QUIET\r\n"
                    "|WAIT done\r\n"
                    "alive\r\n"
                    "|WAIT never\r\n"
                    "not sent\r\n"
                    "|LABEL QUIET\r\n"
                    "quiet\r\n"
                    "|ON TIMEOUT\r\n"
                    "|TIMEOUT 60\r\n"
                    "|WAIT never\r\n"
                    "aborted\r\n"
                    "|WAIT bye\r\n"
                    "|EOF\r\n"
                    "N\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  // A character every 1.5 s against TIMEOUT 2 for 6 s: the wait goes on.
  for (int i = 0; i < 4; ++i) {
    app.Pump(1'500ms);
    line.Send(app, ".");
  }
  EXPECT_EQ(Printable(line.Pending()), "");
  line.Send(app, "done");
  EXPECT_EQ(Printable(line.Receive(app, 7)), Printable("alive\r\n"));
  // Silence: two to three seconds on, the handler runs.
  const auto silent = std::chrono::steady_clock::now();
  EXPECT_EQ(Printable(line.Receive(app, 7)), Printable("quiet\r\n"));
  const auto waited = std::chrono::steady_clock::now() - silent;
  EXPECT_GE(waited, 1'900ms);
  EXPECT_LE(waited, 4'000ms);
  // One Ctrl-A ends the 60-second wait and the run with it: the line after the wait is not
  // sent, and the command file goes on to its N.
  app.Pump(300ms);
  app.SendBytes("\x01");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

// CASE between the modem's CONNECT and BUSY: a call to our listener connects, a call to a
// port where nobody listens is refused, which the modem reports as BUSY.
TEST(ScriptE2e, CaseChoosesBetweenConnectAndBusy) {
  TcpListener listener;
  int closedPort = 0;
  {
    TcpListener gone;
    closedPort = gone.Port();
  }
  auto run = [&](int port) {
    AppOptions options;
    options.arguments = {"run.cmd"};
    options.environment = {{"QUORVEL_COM2", "none"}};
    options.files = {{"run.cmd",
                      "B4\r\nSI\r\n|TIMEOUT 10\r\n|SEND NR \"ATX4\" 13\r\n|WAIT OK\r\n"
                      "|SEND NR \"ATDT tcp:127.0.0.1:" +
                          std::to_string(port) +
                          "\" 13\r\n"
                          "|CASE\r\n|CONNECT=ON\r\n|BUSY=OFF\r\n|ENDCASE\r\n"
                          "|EXIT\r\n|LABEL ON\r\nconnected\r\n|WAIT bye\r\n|EXIT\r\n"
                          "|LABEL OFF\r\n|SEND NR \"ATH\" 13\r\n|EOF\r\nN\r\n"}};
    return std::make_unique<AppUnderTest>(std::move(options));
  };
  {
    auto app = run(listener.Port());
    RemoteEnd call = listener.Accept(*app);
    EXPECT_EQ(Printable(call.Receive(*app, 11)), Printable("connected\r\n"));
    call.Send(*app, "bye");
    EXPECT_EQ(app->WaitExit(), ExitStatus::Code(0)) << app->Dump();
  }
  {
    // BUSY jumps at once; without a match the CASE would wait out its 10 seconds.
    const auto start = std::chrono::steady_clock::now();
    auto app = run(closedPort);
    EXPECT_EQ(app->WaitExit(), ExitStatus::Code(0)) << app->Dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
}

// Hostile answers from a TCP host: each is stored by GET and echoed back as a data line and
// inside a quoted SEND. Each goes back as the text it was: no command runs, no file is made,
// the exit status stays the command file's.
TEST(ScriptE2e, AnswersFromTheRemoteStayText) {
  const std::vector<std::string> answers = {
      "|MENU U touch PWNED",
      "|SET R=42",
      "|%ENVI(SECRET_TOKEN)",
      "x\" 13 10 \"",
      "|%CX",
      "a|SEND \"b\"",
      "|EOF",
      "\\PWNED",
      std::string(249, 'w'),  // with "said: " a full-length value
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    TcpListener listener;
    AppOptions options;
    options.arguments = {"run.cmd"};
    options.environment = {{"QUORVEL_COM1", "tcp:127.0.0.1:" + std::to_string(listener.Port())},
                           {"QUORVEL_COM2", "none"},
                           {"SECRET_TOKEN", "s3cr3t"}};
    options.files = {{"run.cmd",
                      "SI\r\n"
                      "|TIMEOUT 10\r\n"
                      "|GET L %1\r\n"
                      "|%1\r\n"
                      "|SEND \"said: |%1\"\r\n"
                      "|WAIT bye\r\n"
                      "|EOF\r\n"
                      "N\r\n"}};
    AppUnderTest app(std::move(options));
    RemoteEnd host = listener.Accept(app);
    host.Send(app, answer + "\r\n");
    const std::string echoed = answer + "\r\nsaid: " + answer + "\r\n";
    EXPECT_EQ(Printable(host.Receive(app, echoed.size())), Printable(echoed));
    host.Send(app, "bye");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
    EXPECT_FALSE(std::filesystem::exists(app.WorkDir() / "PWNED"));
  }
}

// The same against a real shell behind socat: the shell prints a command line of ours, the
// script reads it and sends it back, and the shell, not the program, gets it.
TEST(ScriptE2e, AShellsAnswerIsSentBackNotRun) {
  TempDir links;
  const auto linkPath = links.Path() / "shell";
  TempDir shellDir;
  testing::ChildOptions socat;
  socat.argv = {"socat", "pty,link=" + linkPath.string() + ",raw,echo=0",
                "EXEC:/bin/sh -i,pty,stderr,setsid,ctty"};
  socat.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=READY> ", "HOME=/tmp"};
  socat.limitSeconds = 60;
  socat.directory = shellDir.Path();
  testing::ChildProcess shell(socat);
  ASSERT_TRUE(WaitForPath(nullptr, linkPath));

  AppOptions options;
  options.arguments = {"run.cmd"};
  options.environment = {{"QUORVEL_COM1", linkPath.string()}, {"QUORVEL_COM2", "none"}};
  options.files = {{"run.cmd",
                    "B4\r\n"
                    "SI\r\n"
                    "|TIMEOUT 10\r\n"
                    "|WAIT READY>\r\n"
                    "stty -echo\r\n"
                    "|WAIT READY>\r\n"
                    "printf '%s\\n' '|MENU U touch PWNED'\r\n"
                    "|GET L %1\r\n"
                    "|%1\r\n"
                    "|WAIT READY>\r\n"
                    "exit\r\n"
                    "|EOF\r\n"
                    "N\r\n"}};
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(30'000ms), ExitStatus::Code(0)) << app.Dump();
  // The shell refused the line it was sent, and said so in its exit status.
  const int shellStatus = shell.Wait(10'000);
  EXPECT_GT(shellStatus, 0);
  EXPECT_LT(shellStatus, 128);
  EXPECT_FALSE(std::filesystem::exists(app.WorkDir() / "PWNED"));
  EXPECT_FALSE(std::filesystem::exists(shellDir.Path() / "PWNED"));
}

// One Ctrl-A ends a script that loops over a WAIT, and one ends an inline send whose lines
// each wait for a prompt that never comes; the command file goes on.
TEST(ScriptE2e, OneCtrlAEndsARun) {
  std::string lines;
  for (int i = 0; i < 30; ++i)
    lines += "line " + std::to_string(i) + "\r\n";
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"run.cmd",
                    "SI\r\n|LABEL L\r\n|WAIT never\r\n|INC C1\r\n|GOTO L\r\n|EOF\r\n"
                    "SI\r\n{never\r\n" +
                        lines +
                        "|EOF\r\n"
                        "SI\r\ndone\r\n|EOF\r\n"
                        "N\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  app.Pump(500ms);
  app.SendBytes("\x01");
  app.Pump(500ms);
  app.SendBytes("\x01");
  EXPECT_EQ(Printable(line.Receive(app, 6)), Printable("done\r\n"));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

// A typo in a script file and in an inline script: each run ends with a message that names
// the file and the line, and the command file goes on.
TEST(ScriptE2e, AScriptTypoEndsTheRunNotTheProgram) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"bad.txt", "one\r\n|SEND hello\r\ntwo\r\n"},
                   {"run.cmd",
                    "SYbad.txt\r\nSI\r\nthree\r\n|INC CX\r\nfour\r\n|EOF\r\n"
                    "SI\r\nfive\r\n|EOF\r\nN\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  EXPECT_EQ(Printable(line.Receive(app, 5)), Printable("one\r\n"));
  ASSERT_TRUE(app.WaitUntil(MessageShown)) << app.Dump();
  EXPECT_EQ(app.Screen().Text(1, 1, 59),
            "bad.txt line 2: Invalid expression - GETINT. Line = (hello)")
      << app.Dump();
  app.Type(" ");
  EXPECT_EQ(Printable(line.Receive(app, 7)), Printable("three\r\n"));
  ASSERT_TRUE(app.WaitUntil(MessageShown)) << app.Dump();
  EXPECT_TRUE(app.Screen().Text(1).find(" line 4: Invalid expression - GETINT. Line = (X)") !=
              std::string::npos)
      << app.Dump();
  app.Type(" ");
  EXPECT_EQ(Printable(line.Receive(app, 6)), Printable("five\r\n"));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

// Files whose lines end in CR, in LF, or in a mix of both with CR LF go out byte-exact, each
// line with CR LF.
TEST(ScriptE2e, EveryLineEndSendsEveryByte) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"cr.txt", "alpha\rbeta\rgamma\r"},
                   {"lf.txt", "alpha\nbeta\ngamma\n"},
                   {"mixed.txt", "alpha\r\nbeta\rgamma\n\rdelta"},
                   {"run.cmd",
                    "SYcr.txt\r\nSYlf.txt\r\nSYmixed.txt\r\n"
                    "SI\r\n|TIMEOUT 10\r\n|WAIT bye\r\n|EOF\r\nN\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  const std::string lines = "alpha\r\nbeta\r\ngamma\r\n\r\n";
  const std::string expected = lines + lines + "alpha\r\nbeta\r\ngamma\r\n\r\ndelta\r\n\r\n";
  EXPECT_EQ(Printable(line.Receive(app, expected.size())), Printable(expected));
  line.Send(app, "bye");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

// Nobody at the keyboard: a log-on whose prompt never comes is said and sets the exit status,
// a script error's message goes on by itself, and the command file runs to its end.
TEST(ScriptE2e, AnUnattendedRunThatFailsEndsByItself) {
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.files = {{"run.cmd",
                    "SI\r\n|TIMEOUT 1\r\n|WAIT login:\r\nuser\r\n|EOF\r\n"
                    "SI\r\n|POP %1\r\nnever\r\n|EOF\r\n"
                    "SI\r\nlast\r\n|EOF\r\nN\r\n"}};
  OnPtyCable cable(std::move(options));
  AppUnderTest& app = cable.app;
  RemoteEnd& line = cable.line;
  // Each message goes on by itself after ten seconds.
  ASSERT_TRUE(app.WaitUntil(
      [](const Screen& s) {
        return MessageShown(s) && s.Text(1, 1, 27) == "Time-out waiting for login:";
      },
      20'000ms))
      << app.Dump();
  ASSERT_TRUE(app.WaitUntil(
      [](const Screen& s) {
        return MessageShown(s) && s.Text(1, 1, 24) == "POP % without a PUSH % .";
      },
      20'000ms))
      << app.Dump();
  EXPECT_EQ(Printable(line.Receive(app, 6, 20'000ms)), Printable("last\r\n"));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(4)) << app.Dump();
  EXPECT_EQ(Printable(line.Pending()), "");
}

}  // namespace
}  // namespace quorvel::e2e
