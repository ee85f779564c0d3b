#include "terminal/line_state.h"

#include <string_view>

#include "app/messages.h"
#include "app/program.h"
#include "pc/crt.h"
#include "serial/driver.h"
#include "terminal/terminal_mode.h"

namespace quorvel {
namespace {

namespace msr = pc::uart::msr;
namespace mcr = pc::uart::mcr;

constexpr std::uint8_t kLevels = msr::kDcd | msr::kDsr | msr::kCts | msr::kRi;
constexpr std::uint8_t kHeld = mcr::kDtr | mcr::kRts;

// "on ", "off" or "-- " for a line the link does not carry.
std::string_view Level(bool carried, bool on) {
  if (!carried) return "-- ";
  return on ? "on " : "off";
}

// What the port's link lacks, in a few words ("" when it carries everything).
std::string Lacking(const pc::CarriedLines& c) {
  std::string names;
  auto add = [&](bool carried, std::string_view name) {
    if (carried) return;
    if (!names.empty()) names += ' ';
    names += name;
  };
  add(c.dcd, "DCD");
  add(c.dsr, "DSR");
  add(c.cts, "CTS");
  add(c.ri, "RI");
  add(c.dtr, "DTR");
  add(c.rts, "RTS");
  add(c.lineBreak, "break");
  return names;
}

// In terminal mode a line on row 1 until the next key (the status line comes back then).
void SayOnRow1(Program& p, std::string_view text) {
  ShowOutcome(p, text.substr(0, 79));
  p.terminal.FailureShown = true;
}

// The first use of the line's commands on a port whose link lacks some of the lines says
// which, once.
void SayWhatIsLacking(Program& p) {
  const std::string lacking = Lacking(PortCarries(p));
  bool& said = p.terminal.LineState.lackSaid[p.serial.PortIndex & 1];
  if (lacking.empty() || said) return;
  said = true;
  // The link's name last: a long one is what the row cuts.
  const std::string port = p.serial.PortIndex == 0 ? "COM1" : "COM2";
  SayOnRow1(
      p, port + " has no " + lacking + " line: " + p.pc.machine.LinkOf(p.serial.PortIndex)->Name());
}

// What a toggle did, on row 1 until the next key, unless the status line shows it already
// or the row is the remote's.
void SayToggled(Program& p, std::string_view line, bool on, bool carried) {
  if (p.terminal.LineState.on || p.terminal.FailureShown || p.flags.EmulationActive) return;
  std::string text(line);
  text += on ? " is on" : " is off";
  if (!carried) text += " (this link has no such line)";
  SayOnRow1(p, text);
}

}  // namespace

std::string LineStateText(Program& p) {
  LineStateView& v = p.terminal.LineState;
  v.status = ModemStatus(p) & kLevels;
  v.control = ModemControl(p) & kHeld;
  v.carried = PortCarries(p);
  const pc::CarriedLines& c = v.carried;
  std::string text = " DCD ";
  text += Level(c.dcd, v.status & msr::kDcd);
  text += "  DSR ";
  text += Level(c.dsr, v.status & msr::kDsr);
  text += "  CTS ";
  text += Level(c.cts, v.status & msr::kCts);
  text += "  RI ";
  text += Level(c.ri, v.status & msr::kRi);
  text += "  DTR ";
  text += Level(c.dtr, v.control & mcr::kDtr);
  text += "  RTS ";
  text += Level(c.rts, v.control & mcr::kRts);
  text += "  Prn ";
  text += p.flags.PrinterOn ? "ON " : "OFF";
  text += " Echo ";
  text += p.flags.EchoOn ? "ON " : "OFF";
  text += " Cap ";
  text += p.flags.CaptureOn ? "ON" : "OFF";
  return text;
}

bool LineStateChanged(Program& p) {
  const LineStateView& v = p.terminal.LineState;
  return (ModemStatus(p) & kLevels) != v.status || (ModemControl(p) & kHeld) != v.control;
}

void ToggleLineState(Program& p) {
  SayWhatIsLacking(p);
  if (p.flags.EmulationActive) {
    // Row 1 is the remote's: the state is shown there once, until the next key.
    if (!p.terminal.FailureShown) SayOnRow1(p, LineStateText(p));
    return;
  }
  p.terminal.LineState.on = !p.terminal.LineState.on;
  if (!p.terminal.FailureShown) StatusLine(p);
}

void ToggleDtr(Program& p) {
  const bool on = !(ModemControl(p) & mcr::kDtr);
  HoldLine(p, mcr::kDtr, on);
  SayWhatIsLacking(p);
  SayToggled(p, "DTR", on, PortCarries(p).dtr);
}

void ToggleRts(Program& p) {
  const bool on = !(ModemControl(p) & mcr::kRts);
  HoldLine(p, mcr::kRts, on);
  SayWhatIsLacking(p);
  SayToggled(p, "RTS", on, PortCarries(p).rts);
}

void LocalBreak(Program& p) {
  SayWhatIsLacking(p);
  SendBreak(p);
}

}  // namespace quorvel
