// A log read back line by line: whether the expected lines stand in it in order.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::testing {

// Empty when every expected line is in the log, in order (others may stand between them),
// each exactly or, when it ends in '*', by its beginning; else what is missing, and the log.
inline std::string MissingLogLines(const std::string& log,
                                   const std::vector<std::string>& expected) {
  std::istringstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::size_t at = 0;
  for (const std::string& want : expected) {
    const bool prefix = !want.empty() && want.back() == '*';
    const std::string text = prefix ? want.substr(0, want.size() - 1) : want;
    while (at < lines.size() && !(prefix ? lines[at].starts_with(text) : lines[at] == text))
      ++at;
    if (at == lines.size()) return "no line \"" + want + "\" in order in the log:\n" + log;
    ++at;
  }
  return {};
}

}  // namespace quorvel::testing
