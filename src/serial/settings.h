// The communication settings: the quick choices and the re-application of the current ones.
#pragma once

namespace quorvel {

struct Program;

// '1' 300 baud 7E2, '2' 1200 baud 8N1, '4' 2400 baud 8N1; any other choice re-applies the
// current settings. Every choice ends with the line initialisation and InstallPort.
void CommSettings(Program& p, char choice);

}  // namespace quorvel
