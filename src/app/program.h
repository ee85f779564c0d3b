// The program: one state record per subsystem, owned by one object, on one virtual PC.
// Every routine reaches the state through it, so that a test builds a fresh program on a
// fake machine in a line.
#pragma once

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command_file_state.h"
#include "app/program_settings.h"
#include "forms/form_state.h"
#include "host/host_state.h"
#include "pc/pc.h"
#include "script/script_state.h"
#include "serial/serial_state.h"
#include "terminal/terminal_state.h"
#include "transfer/transfer_state.h"

namespace quorvel {

struct Program {
  // words: the command-line words after the program name.
  Program(pc::Pc& pc, std::vector<std::string> words);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pc::Pc& pc;
  std::vector<std::string> commandLineWords;
  ProgramSettings settings;  // given before RunProgram; the program only reads them

  ModeFlags flags;
  SharedValues shared;
  ConsoleState console;
  StartupState startup;
  OpenFiles files;
  SerialState serial;
  CommandFileState commandFile;
  ScriptState script;
  EmulationState emulation;
  FormState forms;
  TerminalState terminal;
  HostState host;
  TransferState transfer;
};

}  // namespace quorvel
