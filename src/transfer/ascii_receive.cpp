/*
 * Turns capture on and pumps ReceiveAndShow in two waits that share the ElapsedSeconds clock,
 * first for any character at all, then for the text to fall quiet.
 */
#include "app/console.h"
#include "app/program.h"
#include "app/system.h"
#include "terminal/poll.h"
#include "terminal/receive.h"
#include "transfer/transfer_menus.h"

namespace quorvel {
namespace {

constexpr int kFirstCharacterSeconds = 30;
constexpr int kQuietSeconds = 8;

}  // namespace

void AsciiReceive(Program& p) {
  p.pc.crt.ClrScr();
  // Both flags go on before the first captureFailed test, which takes a cleared SaveFileOpen as a
  // failed write.
  p.flags.CaptureOn = true;
  p.flags.SaveFileOpen = true;

  ElapsedSeconds(p, true);
  char ch = 0;
  std::uint16_t got = 0;
  // A save file that could not be written has been closed (and said so): the receive is over.
  auto captureFailed = [&p] {
    if (p.flags.SaveFileOpen) return false;
    p.flags.TimeoutFlag = true;
    return true;
  };
  do {
    ReceiveAndShow(p, ch, got);
    if (captureFailed() || Poll(p)) return;
  } while (!got && ElapsedSeconds(p, false) <= kFirstCharacterSeconds);
  if (!got) {
    p.pc.crt.WriteLn("Receive timed out waiting for first character.");
    AnyKeyWhenAttended(p);
    return;
  }

  ElapsedSeconds(p, true);
  for (;;) {
    if (ElapsedSeconds(p, false) >= kQuietSeconds) return;
    ReceiveAndShow(p, ch, got);
    // Each character restarts the quiet clock, so a pause of 7 seconds does not end the capture.
    if (got) ElapsedSeconds(p, true);
    if (captureFailed() || Poll(p)) return;
  }
}

}  // namespace quorvel
