// ZMODEM's auto-start in the real program: sz run from a shell on the far end of a pty pair,
// while terminal mode shows that shell. The receive starts by itself, the file arrives whole
// in the current directory, and terminal mode goes on with the outcome shown.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "screens.h"
#include "support/binary_data.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(ZmodemE2e, SzFromTheShellInTerminalModeStartsTheReceive) {
  TempDir links;
  TempDir far;
  const std::string data = testing::BinaryData(100 * 1024, 21);
  testing::WriteFile(far.Path() / "from-far.bin", data);
  const auto linkPath = links.Path() / "shell";
  testing::ChildOptions socat;
  socat.argv = {"socat", "pty,link=" + linkPath.string() + ",raw,echo=0",
                "EXEC:/bin/sh -i,pty,stderr,setsid,ctty"};
  socat.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=READY> ", "HOME=/tmp"};
  socat.directory = far.Path();
  socat.limitSeconds = 90;
  testing::ChildProcess shell(socat);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(linkPath) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(linkPath));

  AppOptions options;
  // The device's speed given: the line starts at 8 data bits, as ZMODEM needs.
  options.environment = {{"QUORVEL_COM1", linkPath.string() + "@115200"}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("\r");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("READY>"); })) << app.Dump();

  app.Type("sz from-far.bin\r");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("[ZMODEM] 1 file received OK"); },
                            60'000ms))
      << app.Dump();
  EXPECT_TRUE(testing::ReadFile(app.WorkDir() / "from-far.bin") == data) << "the file";
  // Terminal mode again, with its status line, talking to the shell.
  EXPECT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("echo back-$((40+2))\r");
  EXPECT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("back-42"); })) << app.Dump();

  app.Type("exit\r");
  EXPECT_EQ(shell.Wait(10'000), 0);
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
