// Start-up and the one normal way out: the program's state as the start settings and the
// profile have it, and the shut-down that closes every file and gives the port back.
#pragma once

namespace quorvel {

struct Program;

// The program's state as the start settings have it (ProgramSettings), before Startup.
void TakeStartSettings(Program& p);
void Startup(Program& p);
[[noreturn]] void ShutDown(Program& p);

}  // namespace quorvel
