// Builds the machine from the real backends and runs the program on it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/program.h"
#include "pc/pc.h"
#include "ui/curses_screen.h"
#include "ui/signals.h"
#include "ui/terminal_input.h"

extern char** environ;

namespace {

using namespace quorvel;

// The environment block the program sees: the process's own, and COMSPEC set to the user's
// shell when it is not there at all (set to the empty text, it stays empty).
std::vector<std::string> ProgramEnvironment() {
  std::vector<std::string> entries;
  bool hasComspec = false;
  for (char** e = environ; e && *e; ++e) {
    entries.emplace_back(*e);
    if (entries.back().rfind("COMSPEC=", 0) == 0) hasComspec = true;
  }
  if (!hasComspec) {
    const char* shell = std::getenv("SHELL");
    entries.push_back(std::string("COMSPEC=") + (shell && *shell ? shell : "/bin/sh"));
  }
  return entries;
}

// What stands behind a COM port, from QUORVEL_COM1 / QUORVEL_COM2.
std::unique_ptr<pc::Link> LinkFromSetting(const char* variable, const char* fallback,
                                          std::string& error) {
  const char* value = std::getenv(variable);
  std::string setting = value && *value ? value : fallback;
  // The embedded modem is not built yet: until it is, "modem" is a port with nothing on it.
  if (setting == "none" || setting == "modem") return std::make_unique<pc::NullLink>();
  error = std::string(variable) + "=" + setting + ": not a link this build knows (none, modem)";
  return nullptr;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvel: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  pc::MachineOptions options;
  pc::RealClock clock;
  options.clock = &clock;
  options.links[0] = LinkFromSetting("QUORVEL_COM1", "modem", error);
  if (!options.links[0]) return Fail(error);
  options.links[1] = LinkFromSetting("QUORVEL_COM2", "none", error);
  if (!options.links[1]) return Fail(error);

  std::unique_ptr<ui::CursesScreen> screen = ui::CursesScreen::Open(error);
  if (!screen) return Fail(error);
  options.display = screen.get();

  std::vector<std::string> words(argv + 1, argv + argc);
  int status = 0;
  std::string fatal;
  {
    pc::Pc pc(std::move(options), ProgramEnvironment());
    ui::TerminalInput input(STDIN_FILENO, pc.machine);
    ui::SignalSource signals(pc.machine);
    pc.machine.AddSource(&input);
    pc.machine.AddSource(&signals);
    pc.machine.SetEmergencyExit([](int signalNumber) {
      ui::CursesScreen::EmergencyRestore();
      _exit(128 + signalNumber);
    });
    Program program(pc, std::move(words));
    pc.machine.StartIo();
    try {
      RunProgram(program);
    } catch (const pc::ProcessExit& exit) {
      status = exit.Status();
    } catch (const std::exception& e) {
      fatal = e.what();
      status = 70;
    }
    pc.machine.StopIo();  // the links get the last of what the program asked, then close
  }
  screen->Close();
  if (!fatal.empty()) Fail("stopped: " + fatal);
  return status;
}
