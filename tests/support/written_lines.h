// The lines a test program has written at the cursor: the screen rows from the top of the
// window down to the cursor, with the blanks at their ends removed. Clear the screen first.
#pragma once

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace quorvel::testing {

inline std::vector<std::string> WrittenLines(TestMachine& t) {
  const pc::Crt& crt = t.pc().crt;
  int last = crt.WhereX() > 1 ? crt.WhereY() : crt.WhereY() - 1;
  std::vector<std::string> lines;
  for (int row = crt.WindowTop(); row < crt.WindowTop() + last; ++row) {
    std::string line = t.Row(row);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quorvel::testing
