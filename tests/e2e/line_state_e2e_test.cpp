// What the user sees of the line's state while the program runs: a device that goes away and
// comes back, a TCP peer that closes and is called again. Each says so at once on the
// message line (over row 1, for a few seconds, the program's own screen untouched), and the
// notes are printed again when the program ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

// A notice comes within a pass and a frame; this leaves room for a loaded
// machine.
constexpr milliseconds kAtOnce{2000};

bool Row1Shows(const Screen& screen, const std::string& text) {
  return screen.Text(1).find(text) != std::string::npos;
}

TEST(LineStateE2e, ADeviceThatGoesAwayAndComesBackIsSaidAtOnce) {
  TempDir dir;
  auto cable = std::make_unique<SocatCable>(dir.Path());
  const std::filesystem::path device = cable->DevicePath();
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", device.string()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest a(std::move(options));
  ASSERT_TRUE(a.WaitUntil(MenuShown)) << a.Dump();

  cable.reset();  // unplugged
  ASSERT_TRUE(a.WaitUntil(
      [&](const Screen& s) {
        return Row1Shows(s, "COM1: " + device.string() + ": the device went away");
      },
      kAtOnce))
      << a.Dump();
  EXPECT_TRUE(a.Screen().Shows("File Selections")) << "the menu stays under the notice";

  cable = std::make_unique<SocatCable>(dir.Path());  // plugged in: found within about a second
  ASSERT_TRUE(a.WaitUntil(
      [&](const Screen& s) {
        return Row1Shows(s, "COM1: " + device.string() + ": the device is back");
      },
      milliseconds(5000)))
      << a.Dump();
  // The notice goes after a few seconds, and the menu's row 1 is there again.
  EXPECT_TRUE(a.WaitUntil([](const Screen& s) { return Row1Shows(s, "QUORVEL Version"); },
                          milliseconds(10'000)))
      << a.Dump();

  // The device works again: what is typed in terminal mode reaches the far end.
  RemoteEnd far = OpenFarEnd(*cable);
  a.Type("T");
  ASSERT_TRUE(a.WaitUntil(TerminalShown)) << a.Dump();
  a.Type("hi");
  a.WaitIdle();
  EXPECT_EQ(far.Receive(a, 2), "hi");
  a.SendBytes("\x01");
  ASSERT_TRUE(a.WaitUntil(MenuShown)) << a.Dump();
  a.Type("N");
  EXPECT_EQ(a.WaitExit(), ExitStatus::Code(0)) << a.Dump();
  const std::string& output = a.Output();
  EXPECT_NE(output.find("quorvel: COM1: " + device.string() + ": the device went away"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("quorvel: COM1: " + device.string() + ": the device is back"),
            std::string::npos)
      << output;
}

TEST(LineStateE2e, ATcpPeerThatClosesIsSaidAtOnceAndCalledAgainAtASettingsChange) {
  TcpListener listener;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "tcp:127.0.0.1:" + std::to_string(listener.Port())},
                         {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  RemoteEnd remote = listener.Accept(app);
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();

  remote = RemoteEnd();  // the peer hangs up
  ASSERT_TRUE(app.WaitUntil(
      [](const Screen& s) { return Row1Shows(s, "COM1: the remote closed the connection"); },
      kAtOnce))
      << app.Dump();

  app.Type("B4");  // a settings change calls again
  remote = listener.Accept(app);
  ASSERT_TRUE(remote.Open());
  ASSERT_TRUE(
      app.WaitUntil([](const Screen& s) { return Row1Shows(s, "COM1: connected again"); }, kAtOnce))
      << app.Dump();
  app.Type("T");  // its status line shows once the notice over it has gone
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  app.Type("again");
  app.WaitIdle();
  EXPECT_EQ(remote.Receive(app, 5), "again");
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
