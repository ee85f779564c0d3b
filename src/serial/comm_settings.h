// The communication settings: three quick choices, the manual screen of six questions, and
// the re-application of the current settings.
#pragma once

namespace quorvel {

struct Program;

// '1' 300 baud 7E2, '2' 1200 baud 8N1, '3' the manual screen, '4' 2400 baud 8N1; any other
// choice re-applies the current settings. Every choice ends with the line initialisation
// and InstallPort.
void CommSettings(Program& p, char choice);
// Menu letter B: the quick-choice screen, then CommSettings with the choice.
void BaudRateMenu(Program& p);
void ManualSettings(Program& p);

}  // namespace quorvel
