#include "host/remote_input.h"

#include "app/program.h"
#include "app/system.h"
#include "serial/driver.h"
#include "terminal/poll.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

// A received character is shown locally only while the view flag is off, and never while
// the caller's input is hidden; hidden input is not captured or printed either.
void ReceiveHidingOrShowing(Program& p, char& ch, std::uint16_t& got) {
  ModeFlags& f = p.flags;
  const bool view = f.ViewFlag, capture = f.CaptureOn, printer = f.PrinterOn;
  const bool hide = p.host.HideCallerInput;
  f.ViewFlag = !view && !hide;
  if (hide) f.CaptureOn = f.PrinterOn = false;
  ReceiveAndShow(p, ch, got);
  f.ViewFlag = view;
  if (hide) {
    f.CaptureOn = capture;
    f.PrinterOn = printer;
  }
}

}  // namespace

void RemoteLineInput(Program& p, double timeout, Text& line, std::size_t capacity) {
  line.Clear();
  p.host.RemoteInputAborted = false;
  p.terminal.OperatorMessageSent = false;
  const double entry = ElapsedSeconds(p, false);
  for (;;) {
    char ch = 0;
    std::uint16_t got = 0;
    ReceiveHidingOrShowing(p, ch, got);
    if (Poll(p)) {
      // A caller who has gone ends the read; only the operator's abort ends host mode.
      if (!(p.host.CallWatched && p.host.CallGone)) p.host.RemoteInputAborted = true;
      return;
    }
    if (p.terminal.OperatorMessageSent) {
      line.Clear();
      return;
    }
    if (got) {
      if (ch != '\b' && ch != '\n' && ch != '\r' && ch != 127) {
        if (line.Length() < capacity) line.Append(ch);
        if (!p.host.NoEcho) SendText(p, false, std::string_view(&ch, 1));
      } else if (ch == '\b' && !line.Empty()) {
        line.Truncate(line.Length() - 1);
        SendText(p, false, "\b \b");
      }
    }
    const double now = ElapsedSeconds(p, false);
    const double since = now < entry ? 86400 - entry + now : now - entry;
    if (got && ch == '\r') return;
    if (timeout != 0 && since > timeout) return;
  }
}

}  // namespace quorvel
