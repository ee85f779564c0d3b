/*
 * Connects a new Program to the machine, the serial port and the upCalls.
 */
#include "app/program.h"

#include "expr/expand.h"
#include "forms/screen_input.h"
#include "menu/main_menu.h"
#include "serial/driver.h"

namespace quorvel {

Program::Program(pc::Pc& machinePc, std::vector<std::string> words)
    : pc(machinePc), commandLineWords(std::move(words)) {
  // The routine keeps this pointer, so the Program must keep its address while interrupts can run.
  serial.ReceiveInterruptAddress =
      pc.machine.AddInterruptRoutine([this] { ReceiveInterrupt(*this); });
  SetPortAddresses(*this);
  upCalls.ExpandText = ExpandText;
  upCalls.ShowFormHint = ShowFormHint;
  upCalls.MenuCommand = MenuCommand;
}

}  // namespace quorvel
