#include "forms/emulation_menu.h"

#include "app/console.h"
#include "app/program.h"
#include "forms/emulation_file.h"

namespace quorvel {

void EmulationMenu(Program& p) {
  p.flags.EmulationActive = true;
  if (p.flags.DisplayOn) {
    pc::Crt& crt = p.pc.crt;
    crt.ClrScr();
    MenuEntry(p, 1, 1, '0', "Turn off Emulation Mode");
    MenuEntry(p, 1, 3, '1', "Return to Main Menu");
    MenuEntry(p, 1, 5, '3', "Emulation file name");
    crt.Write('\n');
    crt.WriteLn();
    crt.Write(" Enter your choice : ");
  }
  switch (ReadAnswerKey(p, ' ')) {
    case '0':
      p.flags.EmulationActive = false;
      p.emulation.DiscardMarker = terminal::kDefaultDiscardMarker;
      p.emulation.AutoWrap = true;
      break;
    case '1':
      break;  // on, with whatever tables are loaded
    default:
      LoadEmulationFile(p);  // emulation stays on whether or not the file could be read
      break;
  }
}

}  // namespace quorvel
