// A far end that floods the line and never reads what the program sends: the flow-control
// bytes the ring sends as it fills soon find no room on the line, and must not hold the
// program, whose keyboard and screen go on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

// How many bytes a pseudo-terminal holds that its far side does not read.
std::size_t PtyCapacity() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 0;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios modes{};
  tcgetattr(slave, &modes);
  cfmakeraw(&modes);
  tcsetattr(slave, TCSANOW, &modes);
  std::size_t held = 0;
  const std::string block(256, 'x');
  for (ssize_t n; (n = write(slave, block.data(), block.size())) > 0;)
    held += static_cast<std::size_t>(n);
  close(slave);
  close(master);
  return held;
}

TEST(StalledFarEndE2e, CtrlAReachesTheMenuWhileTheFarEndNeverReads) {
  const std::size_t capacity = PtyCapacity();
  ASSERT_GT(capacity, 0u);
  PtyCable cable;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", cable.DevicePath()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  // Keys that fill the far end's side of the line and part of the transmitter, not all of it:
  // a typed key waits for room as it should.
  app.Type(std::string(capacity + 2048, 'k'));
  app.WaitIdle(std::chrono::seconds(60));  // a key at a time: slow under the sanitizers

  // Each fill of the ring sends an XOFF and two XONs, a byte for every 200 or so received:
  // these floods bring more of them than the rest of the transmitter holds.
  std::string flood;
  while (flood.size() < (1u << 20))
    flood += "the far end talks and never listens 0123456789\r\n";
  for (int chunk = 0; chunk < 4; ++chunk)
    cable.End().Send(app, flood);

  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
