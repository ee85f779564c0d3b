// Terminal mode with a shipped emulation file loaded, on a test machine: bytes from the line
// go through it until it waits for more, and the screen, the cursor and what went back to
// the line are read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "forms/emulation_file.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"
#include "terminal/terminal_mode.h"

#ifndef QUORVEL_SOURCE_DIR
#error "QUORVEL_SOURCE_DIR names the top of the tree, where emulations/ is"
#endif

namespace quorvel::testing {

class EmulationRun {
 public:
  // file: the name of a shipped emulation file, found as the program finds it.
  explicit EmulationRun(std::string_view file) {
    Program& p = t_.program();
    CommSettings(p, '2');
    p.startup.DataDirectory = QUORVEL_SOURCE_DIR;
    p.flags.EmulationActive = true;
    t_.Type(std::string(file) + "\r");
    LoadEmulationFile(p);
    t_.pc().crt.ClrScr();
    t_.machine().ServiceIo();
    t_.com1().TakeSent();
  }

  // The bytes arrive, and terminal mode shows them until it has nothing left to do.
  void Receive(std::string_view bytes) {
    t_.com1().Queue(bytes);
    Run();
  }
  // An extended key typed in terminal mode.
  void Key(std::uint8_t scanCode) {
    t_.TypeExtended(scanCode);
    Run();
  }

  std::string Row(int row) { return t_.Row(row); }
  std::string Trimmed(int row) {
    std::string text = t_.Row(row);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  std::uint8_t Attr(int column, int row) { return t_.Attr(column, row); }
  int Column() { return t_.pc().crt.WhereX(); }
  int RowNow() { return t_.pc().crt.WhereY(); }
  std::string Sent() {
    t_.machine().ServiceIo();
    return t_.com1().TakeSent();
  }
  TestMachine& Machine() { return t_; }

 private:
  void Run() {
    Program& p = t_.program();
    if (ran_) {  // terminal mode goes on with the screen and cursor it had
      SaveScreen(p);
      p.terminal.ScreenSaved = true;
    }
    ran_ = true;
    t_.RunUntilStalled([&p] { TerminalMode(p); });
  }

  bool ran_ = false;

  InTempDir dir_;
  TestMachine t_{Options()};

  static TestMachineOptions Options() {
    TestMachineOptions options;
    options.stallLimitMs = 10'000;  // longer than a sequence waits for its next byte
    return options;
  }
};

}  // namespace quorvel::testing
