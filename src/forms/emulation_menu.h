// Main-menu letter M: emulation on or off, and the emulation file to load.
#pragma once

namespace quorvel {

struct Program;

void EmulationMenu(Program& p);

}  // namespace quorvel
