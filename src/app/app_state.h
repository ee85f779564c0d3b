// The program-wide state of start-up, the menus and the console.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "pc/dos.h"

namespace quorvel {

constexpr const char* kVersionText = QUORVEL_VERSION_TEXT;  // from the top CMakeLists.txt
constexpr int kTextVariableCount = 32;

// The mode flags and their start values.
struct ModeFlags {
  bool DisplayOn = true;
  bool ViewFlag = false;
  bool EchoOn = true;
  bool CaptureOn = false;
  bool SaveFileOpen = false;
  bool PrinterOn = false;
  bool CommandFileActive = false;
  bool EmulationActive = false;
  bool HostModeActive = false;
  bool HostLogOpen = false;
  bool TimeoutFlag = false;
  bool TimeoutArmed = false;
  bool TraceFileOpen = false;
};

// Texts, counters and the exit status shared by the command files, scripts and expansion.
struct SharedValues {
  std::array<Text, kTextVariableCount> TextVariables;
  std::array<std::int16_t, kTextVariableCount> Counters{};
  int ExitCode = 0;
  char TransferType = 'C';
};

struct ConsoleState {
  int MainBackground = 15;
  int NormalText = 1;
  int HighlightText = 4;
  int AlternateBackground = 10;
  int AlternateText = 4;
  bool ColourSchemeMain = false;
  Text AnswerLine;
  LineText CurrentLine;
  double ClockStart = 0;
};

struct StartupState {
  Text Comspec;  // the command interpreter, remembered for running DOS commands
  BoundedText<32> ProfileName = "QUORVEL.PRO";
  char MenuChoice = ' ';
  // Where the files installed with the program live (the emulation files); empty when the
  // program does not know.
  std::string DataDirectory;
  // -t: terminal mode comes instead of the main menu, once a profile or command file that
  // runs at start has ended (it sets the line up first).
  bool TerminalModePending = false;
};

// The files the program may hold open; ShutDown closes them.
struct OpenFiles {
  pc::DosFile SaveFile;
  pc::DosFile TraceFile;
  pc::DosFile HostLog;
};

}  // namespace quorvel
