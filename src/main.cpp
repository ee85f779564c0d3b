// Builds the machine from the real backends and runs the program on it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "host/user_line_tool.h"
#include "link/cleanup.h"
#include "menu/main_menu.h"
#include "pc/pc.h"
#include "settings/command_line.h"
#include "settings/settings_table.h"
#include "ui/curses_screen.h"
#include "ui/frame_writer.h"
#include "ui/signals.h"
#include "ui/terminal_input.h"

extern char** environ;

namespace {

using namespace quorvel;

// The environment block the program sees: the process's own, and COMSPEC as the settings
// have it when it is not there at all (set to the empty text, it stays empty).
std::vector<std::string> ProgramEnvironment(const settings::Settings& settings) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e)
    entries.emplace_back(*e);
  if (!settings.comspecSet) entries.push_back("COMSPEC=" + settings.comspec);
  return entries;
}

// The files installed with the program (the emulation files) are in share/quorvel beside the
// folder of the binary, wherever the tree was installed or built; a binary moved away from
// them falls back to the place the build was configured to install them.
std::string DataDirectory() {
  std::error_code error;
  const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = binary.parent_path().parent_path() / "share" / "quorvel";
    if (std::filesystem::is_directory(beside, error)) return beside.string();
  }
  return QUORVEL_DATA_DIR;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "quorvel: %s\n", message.c_str());
  return 1;
}

// --help and --version: a text that could not be written (a full disk, a closed pipe) is a
// failure, not a success.
int Print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
    return Fail(std::string("standard output: ") + std::strerror(errno));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The options are answered before anything is opened or the screen is taken.
  CommandLine commandLine = ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (commandLine.action) {
    case CommandLine::Action::Help:
      return Print(UsageText());
    case CommandLine::Action::Version:
      return Print(VersionText());
    case CommandLine::Action::Refuse:
      Fail(commandLine.message);
      return kUsageExitStatus;
    case CommandLine::Action::UserLine:
      return UserLineTool(commandLine.words.front());
    case CommandLine::Action::Settings:
    case CommandLine::Action::Run:
      break;
  }
  std::string error;
  // Every setting first: one that does not parse ends the program before anything is opened.
  settings::Settings settings;
  std::vector<settings::Origin> origins;
  if (!settings::ReadSettings(std::getenv, commandLine.options, settings, origins, error))
    return Fail(error);
  if (commandLine.action == CommandLine::Action::Settings)
    return Print(settings::SettingsReport(settings, origins));

  pc::MachineOptions options;
  pc::RealClock clock;
  options.clock = &clock;
  // The links: a device that cannot be had ends the program before it takes the screen.
  auto links = link::OpenLinks(settings.links, clock, {}, error);
  if (!links) return Fail(error);
  options.links = std::move(*links);
  if (!settings.printer.empty()) options.printer = settings.printer;

  std::unique_ptr<ui::CursesScreen> screen = ui::CursesScreen::Open(error, settings.asciiDrawing);
  if (!screen) return Fail(error);
  // Frames reach the terminal from a thread of their own: a terminal that stops reading
  // holds up only them.
  auto frames = std::make_unique<ui::FrameWriter>(*screen);
  options.display = frames.get();

  std::vector<std::string> words = std::move(commandLine.words);
  int status = 0;
  std::string fatal;
  std::vector<std::string> notices;
  {
    pc::Pc pc(std::move(options), ProgramEnvironment(settings));
    ui::TerminalInput input(STDIN_FILENO, pc.machine);
    ui::SignalSource signals(pc.machine);
    ui::SignalSource::SetCrashCleanup(link::RunEmergencyCleanup);
    pc.machine.AddSource(&input);
    pc.machine.AddSource(&signals);
    pc.machine.SetEmergencyExit([](int signalNumber) {
      link::RunEmergencyCleanup();  // lock files and pty links cannot wait for the unwinding
      ui::CursesScreen::EmergencyRestore();
      _exit(128 + signalNumber);
    });
    Program program(pc, std::move(words));
    program.settings = settings.program;
    program.startup.DataDirectory = DataDirectory();
    try {
      RunProgram(program);
    } catch (const pc::ProcessExit& exit) {
      status = exit.Status();
      if (!exit.Message().empty()) notices.push_back(exit.Message());
    } catch (const std::exception& e) {
      fatal = e.what();
      status = 70;
    }
    pc.machine.StopIo();  // the links get the last of what the program asked, then close
    // The printer has a moment for what is queued; what it did not take is said below.
    if (std::string note = pc.machine.printer.Finish(); !note.empty()) notices.push_back(note);
    // Shown on the screen as they came; printed again here, for a user who was not looking.
    for (int port = 0; port < 2; ++port)
      pc.machine.notices.Post(port, pc.machine.LinkOf(port)->TakeNotices());
    for (std::string& notice : pc.machine.notices.All())
      notices.push_back(std::move(notice));
  }
  frames.reset();
  screen->Close();
  for (const std::string& notice : notices)
    Fail(notice);
  if (!fatal.empty()) Fail("stopped: " + fatal);
  return status;
}
