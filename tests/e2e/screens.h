// What the end-to-end tests look for on the program's screen.
#pragma once

#include <string>

#include "harness.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {

inline bool MenuShown(const Screen& screen) {
  return screen.Text(26, 1, 15) == "QUORVEL Version" && screen.Text(64, 9, 10) == "Viewflag  ";
}

inline bool TerminalShown(const Screen& screen) {
  return screen.Text(5, 1, 32) == "To Exit Terminal Mode hit Ctrl A";
}

using testing::ReadFile;

}  // namespace quorvel::e2e
