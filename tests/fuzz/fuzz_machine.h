// The program the fuzz targets run on: one test machine for the whole run, with the state
// that one input may change put back before the next.
#pragma once

#include <cstdlib>

#include "support/test_machine.h"

namespace quorvel::fuzz {

inline testing::TestMachine& Machine() {
  static testing::TestMachine* machine = new testing::TestMachine();  // lives for the run
  return *machine;
}

// A fresh screen with the cursor at the top, so that messages cost the same every time.
inline Program& FreshProgram() {
  testing::TestMachine& t = Machine();
  t.pc().crt.Window(1, 1, 80, 25);
  t.pc().crt.ClrScr();
  return t.program();
}

// A property that must hold for every input; a failure is reported to libFuzzer as a crash.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace quorvel::fuzz
