// A far end that floods the line and never reads what the program sends: the flow-control
// bytes the ring sends as it fills soon find no room on the line, and must not hold the
// program, whose keyboard and screen go on.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

// Slow: the flow-control bytes come at a few for every ring of text, so filling the line with
// them takes tens of megabytes. The rule itself is tested on virtual time (the serial
// driver's tests); this is the whole program against a real far end.
TEST(StalledFarEndE2eSlow, CtrlAReachesTheMenuWhileTheFarEndNeverReads) {
  PtyCable cable;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", cable.DevicePath()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  // Each fill of the ring sends an XOFF and two XONs, none of them read: the far end's side
  // of the line fills, then the transmitter.
  std::string flood;
  while (flood.size() < (1u << 20))
    flood += "the far end talks and never listens 0123456789\r\n";
  for (int chunk = 0; chunk < 64; ++chunk)
    cable.End().Send(app, flood);
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
