// Until ZMODEM is built: the letter is taken and says so. This file goes when it comes.
#include "app/program.h"
#include "transfer/zmodem.h"

namespace quorvel {
namespace {

void NotBuilt(Program& p) {
  p.pc.crt.Write('\a');
  p.pc.crt.WriteLn("Zmodem is not available in this version");
  p.flags.TimeoutFlag = true;
}

}  // namespace

void ZmodemSend(Program& p) {
  NotBuilt(p);
}

void ZmodemReceive(Program& p) {
  NotBuilt(p);
}

}  // namespace quorvel
