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

struct Program;

// The program is built in three layers: the services (this record, the console and message
// line, capture and printer, the command-file stream, the serial driver, DOS commands), the
// features above them (terminal, transfers, scripts, forms, expressions, host mode) and the
// menu on top. A layer includes only its own headers and those below; these few calls go
// back up, each through a pointer that the top fills in when it makes the program.
struct UpCalls {
  // The command-file stream expands a line's "|%" references (expr/).
  void (*ExpandText)(Program& p, LineText& text) = nullptr;
  // The message line, once read, redraws the hint of the form that is running (forms/).
  void (*ShowFormHint)(Program& p) = nullptr;
  // A script's MENU runs a main-menu command (menu/).
  void (*MenuCommand)(Program& p, char letter) = nullptr;
};

struct Program {
  // words: the command-line words after the program name. Defined at the top of the layers
  // (menu/program.cpp), where every routine that upCalls names is known.
  Program(pc::Pc& pc, std::vector<std::string> words);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pc::Pc& pc;
  std::vector<std::string> commandLineWords;
  ProgramSettings settings;  // given before RunProgram; the program only reads them
  UpCalls upCalls;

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
