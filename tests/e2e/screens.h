// What the end-to-end tests look for on the program's screen, and a file read back whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace quorvel::e2e {

inline bool MenuShown(const Screen& screen) {
  return screen.Text(26, 1, 15) == "QUORVEL Version" && screen.Text(64, 9, 10) == "Viewflag  ";
}

inline bool TerminalShown(const Screen& screen) {
  return screen.Text(5, 1, 32) == "To Exit Terminal Mode hit Ctrl A";
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::e2e
