#include "serial/settings.h"

#include "app/program.h"
#include "serial/driver.h"

namespace quorvel {

void CommSettings(Program& p, char choice) {
  switch (choice) {
    case '1':
      ReleasePort(p);
      p.serial.LineParameter = 0x5E;
      p.serial.WordSizeCode = 2;
      break;
    case '2':
      ReleasePort(p);
      p.serial.LineParameter = 0x83;
      p.serial.WordSizeCode = 3;
      break;
    case '4':
      ReleasePort(p);
      p.serial.LineParameter = 0xA3;
      p.serial.WordSizeCode = 3;
      break;
    default:
      break;
  }
  InitialiseLine(p);
  InstallPort(p);
}

}  // namespace quorvel
