#include "terminal/received_views.h"

#include <cstdio>

#include "app/capture.h"
#include "app/program.h"
#include "base/control_codes.h"

namespace quorvel {
namespace {

// A byte's character beside its pair: printable ASCII as itself, any other a dot.
char HexTextOf(std::uint8_t byte) {
  return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
}

}  // namespace

void ToggleHexView(Program& p) {
  TerminalState& t = p.terminal;
  t.Hex.on = !t.Hex.on;
  t.Hex.inRow = terminal::kHexPairsPerRow;  // the first byte begins a row of its own
  t.Hex.anyByte = false;
  // A sequence begun before is not finished by bytes that the view shows as they are.
  t.Parser.GiveUp();
  if (!t.Hex.on) {
    pc::Crt& crt = p.pc.crt;
    if (crt.WhereX() != 1) crt.WriteLn();  // text goes on below the last row of pairs
    t.StampDue = true;
  }
}

void ToggleTimestamps(Program& p) {
  TerminalState& t = p.terminal;
  t.Stamps = !t.Stamps;
  t.StampDue = p.pc.crt.WhereX() == 1;  // else from the next line on
}

void ShowHexByte(Program& p, std::uint8_t byte) {
  pc::Crt& crt = p.pc.crt;
  HexViewState& h = p.terminal.Hex;
  const std::uint64_t now = p.pc.machine.clock.SteadyMs();
  const bool burst = !h.anyByte || now - h.lastByteMs >= terminal::kBurstGapMs;
  h.lastByteMs = now;
  h.anyByte = true;
  if (h.inRow == terminal::kHexPairsPerRow) {
    if (crt.WhereX() != 1) crt.WriteLn();
    crt.ClrEol();
    h.inRow = 0;
  }
  const int row = crt.WhereY();
  char pair[4];
  std::snprintf(pair, sizeof pair, "%c%02X", burst ? '>' : ' ', byte);
  crt.GotoXY(3 * h.inRow + 1, row);
  crt.Write(pair);
  const char text = HexTextOf(byte);
  crt.GotoXY(terminal::kHexTextColumn + h.inRow, row);
  crt.Write(text);
  ++h.inRow;
  crt.GotoXY(3 * h.inRow + 1, row);  // where the next pair goes
}

std::string TimestampText(Program& p) {
  std::optional<pc::DateTime>& held = p.terminal.ByteTime;
  if (!held) held = p.pc.machine.clock.Now();
  const pc::DateTime& now = *held;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", now.hour, now.minute, now.second,
                now.millisecond);
  return text;
}

void StampScreenLine(Program& p, char ch) {
  TerminalState& t = p.terminal;
  if (ch == kLineFeed) {
    t.StampDue = true;
    return;
  }
  // A line end's CR, or one that comes first, does not begin the line's text.
  if (!t.StampDue || ch == kReturn) return;
  t.StampDue = false;
  p.pc.crt.Write(TimestampText(p));
}

void CaptureReceived(Program& p, std::string_view bytes) {
  TerminalState& t = p.terminal;
  if (p.settings.captureTimestamps) [[unlikely]] {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char ch = bytes[i];
      if (t.CaptureStampDue && ch != kLineFeed && ch != kReturn) {
        if (!SaveFileWrite(p, TimestampText(p))) return;
        t.CaptureStampDue = false;
      }
      if (ch == kLineFeed) t.CaptureStampDue = true;
      if (!SaveFileWrite(p, bytes.substr(i, 1))) return;
    }
    return;
  }
  SaveFileWrite(p, bytes);
}

}  // namespace quorvel
