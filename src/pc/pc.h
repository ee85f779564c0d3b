// The whole virtual PC as the program holds it.
#pragma once

#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/command_interpreter.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace quorvel::pc {

struct Pc {
  Pc(MachineOptions options, const std::vector<std::string>& environment)
      : machine(std::move(options)),
        bios(machine),
        dos(machine, environment),
        crt(machine, bios),
        interpreter(machine, dos, crt) {}
  Machine machine;
  Bios bios;
  Dos dos;
  Crt crt;
  CommandInterpreter interpreter;
};

}  // namespace quorvel::pc
