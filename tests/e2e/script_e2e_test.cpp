// Log-on dialogues driven by inline scripts from a command file, against real remotes on a
// pseudo-terminal cable: a scripted host of the test's own that prompts in pieces, and a real
// shell behind socat whose prompt the script waits for and to which it sends commands.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "remote_end.h"
#include "support/child_process.h"

namespace quorvel::e2e {
namespace {

using namespace std::chrono_literals;

bool WaitForPath(AppUnderTest* app, const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kDefaultDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    if (app)
      app->Pump(10ms);
    else
      std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ScriptE2e, LogsOnToAHostThatPromptsInPieces) {
  TempDir links;
  const auto linkPath = links.Path() / "com1";
  AppOptions options;
  options.arguments = {"run.cmd", "alice"};
  options.environment = {{"QUORVEL_COM1", "pty:" + linkPath.string()}, {"QUORVEL_COM2", "none"}};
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
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(WaitForPath(&app, linkPath)) << app.Dump();
  RemoteEnd host = RemoteEnd::OpenPty(linkPath);

  host.Send(app, "Welcome\r\nlog");
  app.Pump(300ms);
  host.Send(app, "in:");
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

}  // namespace
}  // namespace quorvel::e2e
