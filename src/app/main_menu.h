// Start-up, the main menu cycle and its dispatch, and the one normal way out.
#pragma once

namespace quorvel {

struct Program;

// The program's state as the start settings have it (ProgramSettings), before Startup.
void TakeStartSettings(Program& p);
void Startup(Program& p);
// -t: terminal mode, unless a command file still runs (then once it has ended); true when it
// ran.
bool StartPendingTerminalMode(Program& p);
void DrawMenu(Program& p);
// One menu cycle: draw, then read keys until one is a menu command, and run it.
void MenuCycle(Program& p);
void MenuCommand(Program& p, char ch);
[[noreturn]] void ShutDown(Program& p);
// Start-up and the menu cycle for ever; ends only through ShutDown or a fatal stop.
[[noreturn]] void RunProgram(Program& p);

}  // namespace quorvel
