// The words the program is started with: the few options a Linux program answers before it
// takes the screen, and the command-file words that go to the program as %1..%31.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

struct CommandLine {
  enum class Action { Run, Help, Version, UserLine, Refuse };
  Action action = Action::Run;
  // for Run: the command file and its words, options taken out; for UserLine: the user name
  std::vector<std::string> words;
  std::string message;  // for Refuse: the one line that says why
};

// Options come before the first command-file word; after it, or after "--", every word is
// the command file's, so "quorvel dial.cmd --fast" still hands "--fast" to the file as %2.
// A command file whose name begins with "--" is given as "./--name".
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// What --help and --version print on standard output.
std::string UsageText();
std::string VersionText();

// The exit status of a refused command line, as other Linux programs use it.
constexpr int kUsageExitStatus = 2;

}  // namespace quorvel
