// The words the program is started with: the options a Linux program answers before it takes
// the screen, the settings given as options (the settings table's), and the command-file
// words that go to the program as %1..%31.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "settings/settings_table.h"

namespace quorvel {

struct CommandLine {
  enum class Action { Run, Help, Version, UserLine, Settings, Refuse };
  Action action = Action::Run;
  // for Run: the command file and its words, options taken out; for UserLine: the user name
  std::vector<std::string> words;
  std::vector<settings::GivenOption> options;  // the settings given as options, in order
  std::string message;                         // for Refuse: the one line that says why
};

// True when the word names a character device (a serial port).
using DeviceCheck = std::function<bool(const std::string& word)>;
bool IsCharacterDevice(const std::string& word);

// Options come before the first command-file word; after it, or after "--", every word is
// the command file's, so "quorvel dial.cmd --fast" still hands "--fast" to the file as %2.
// A command file whose name begins with "--" is given as "./--name". A first word that names
// a device or a link (pty:, tcp:, listen:, telnet:) without -l is refused with a hint.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments,
                            const DeviceCheck& isDevice = IsCharacterDevice);

// What --help and --version print on standard output.
std::string UsageText();
std::string VersionText();

// The exit status of a refused command line, as other Linux programs use it.
constexpr int kUsageExitStatus = 2;

}  // namespace quorvel
