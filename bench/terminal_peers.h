// The serial terminal programs the terminal benchmarks compare with, started in the
// end-to-end harness with a device of ours as their line, and the program's own ANSI
// emulation set-up.
#pragma once

#include <string>

#include "figures.h"
#include "harness.h"

namespace quorvel::bench {

constexpr const char* kMinicom = "/usr/bin/minicom";
constexpr const char* kPicocom = "/usr/bin/picocom";

// minicom: no modem initialisation, line wrap on (as our terminal wraps at column 80), 115200.
inline e2e::AppOptions MinicomOn(const std::string& device) {
  e2e::AppOptions options;
  options.program = kMinicom;
  options.arguments = {"-o", "-w", "-b", "115200", "-D", device};
  return options;
}
// Its status line says it has the device and the screen.
inline bool MinicomReady(const e2e::Screen& s) {
  return s.Shows("CTRL-A Z for help");
}

// picocom: 115200, the line otherwise as it finds it; it prints its settings, then this.
inline e2e::AppOptions PicocomOn(const std::string& device) {
  e2e::AppOptions options;
  options.program = kPicocom;
  options.arguments = {"-b", "115200", device};
  return options;
}
inline bool PicocomReady(const e2e::Screen& s) {
  return s.Shows("Terminal ready");
}

// Emulation on with the shipped ANSI file: M, 3, its plain name; back at the menu.
inline void LoadAnsi(e2e::AppUnderTest& app) {
  app.Type("M");
  if (!app.WaitUntil([](const e2e::Screen& s) { return s.Shows("Enter your choice : "); }))
    Give("no emulation menu:\n" + app.Dump());
  app.Type("3");
  if (!app.WaitUntil([](const e2e::Screen& s) { return s.Shows("Enter file name : "); }))
    Give("no file prompt:\n" + app.Dump());
  app.Type("ansi.emu");
  app.Press(e2e::Key::Enter);
  if (!app.WaitUntil([](const e2e::Screen& s) { return s.Shows("Viewflag"); }))
    Give("ansi.emu did not load:\n" + app.Dump());
}

}  // namespace quorvel::bench
