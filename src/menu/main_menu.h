// The main menu: its cycle and its dispatch, and the run of the whole program.
#pragma once

namespace quorvel {

struct Program;

// -t: terminal mode, unless a command file still runs (then once it has ended); true when it
// ran.
bool StartPendingTerminalMode(Program& p);
void DrawMenu(Program& p);
// One menu cycle: draw, then read keys until one is a menu command, and run it.
void MenuCycle(Program& p);
void MenuCommand(Program& p, char ch);
// Start-up and the menu cycle for ever; ends only through ShutDown or a fatal stop.
[[noreturn]] void RunProgram(Program& p);

}  // namespace quorvel
