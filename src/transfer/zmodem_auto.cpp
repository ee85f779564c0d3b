#include "app/program.h"
#include "terminal/terminal_mode.h"
#include "transfer/zmodem.h"

namespace quorvel {

namespace {
// A sender's hex ZRQINIT begins so: "**", ZDLE, 'B', and the type 00.
constexpr char kStart[] =
    "**\x18"
    "B00";
constexpr std::uint8_t kStartLength = sizeof kStart - 1;
}  // namespace

bool ZmodemStartSeen(Program& p, char c) {
  std::uint8_t& matched = p.transfer.ZmodemStartMatched;
  if (c == kStart[matched]) {
    if (++matched < kStartLength) return false;
    matched = 0;
    return p.settings.zmodemAutoStart;
  }
  // "***" still ends in "**"; any other '*' starts again.
  if (c == '*')
    matched = matched == 2 ? 2 : 1;
  else
    matched = 0;
  return false;
}

void ZmodemAutoReceive(Program& p) {
  pc::Crt& crt = p.pc.crt;
  const int left = crt.WindowLeft(), top = crt.WindowTop();
  const int right = crt.WindowRight(), bottom = crt.WindowBottom();
  SaveScreen(p);
  const bool timeoutFlag = p.flags.TimeoutFlag;
  crt.Window(1, 16, 79, 25);
  crt.ClrScr();
  if (p.serial.WordSizeCode == pc::bios::kEightBits) {
    ZmodemReceive(p);
  } else {
    p.transfer.ZmodemOutcome = "ZMODEM needs 8 data bits: not started";
  }
  // A script's TIMEOUT is its own waits' and transfers' business, not a terminal's.
  p.flags.TimeoutFlag = timeoutFlag;
  crt.Window(left, top, right, bottom);
  RestoreScreen(p);
  if (crt.WhereX() > 1) crt.WriteLn();
  crt.WriteLn("[ZMODEM] " + p.transfer.ZmodemOutcome);
}

}  // namespace quorvel
