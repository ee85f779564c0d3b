// The small word handling of command lines, shared by the interpreter and its built-in
// commands: DOS compares command and device names without regard to case.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace quorvel::pc {

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace quorvel::pc
