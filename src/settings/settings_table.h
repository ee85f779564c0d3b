// The program's settings in one table: for each, its name, its environment variable, its
// command-line option where it has one, its default, a line of help and the parser of its
// value. The table alone decides how the settings are read (defaults, then the environment,
// then the command line), what --help lists, what --settings prints, and what the README and
// the manual page must list (a test holds them to it).
//
// A new setting is one row here, a field where its reader looks for it (ProgramSettings for
// the program's subsystems), and the same lines in the README's table and the manual page.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_settings.h"
#include "link/settings.h"

namespace quorvel::settings {

// Everything the settings decide, before anything is opened.
struct Settings {
  std::string comspec;  // as the program will find it in its environment
  bool comspecSet = false;
  std::string profilePrefix;  // QP
  link::LinkSettings links;
  std::string printer;        // empty: QUORVEL.PRN in the current directory
  bool asciiDrawing = false;  // QUORVEL_ASCII
  ProgramSettings program;
};

struct SettingRow {
  const char* name;         // one word, for --settings when the setting has no variable
  const char* variable;     // the environment variable, or nullptr
  const char* shortOption;  // "-l", or nullptr
  const char* longOption;   // "--line", or nullptr
  const char* argument;     // the option's value as the help names it ("LINK"); nullptr: a flag
  const char* defaultText;  // the default in words
  const char* help;         // one line
  // Takes a value (a flag given on the command line is "1") into the settings; false with
  // the reason, which the reader prefixes with where the value came from.
  bool (*parse)(std::string_view value, Settings& into, std::string& why);
  // The value in force, as --settings prints it.
  std::string (*show)(const Settings& settings);
  // An empty value is a value (COMSPEC set to nothing), not the default.
  bool emptyIsValue = false;
};

std::span<const SettingRow> SettingsTable();

enum class Origin { kDefault, kEnvironment, kCommandLine };

// A value given on the command line for the row at that index of the table.
struct GivenOption {
  std::size_t row = 0;
  std::string value;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

// The defaults, then the environment (unset or empty variables keep the default), then the
// options. origins gets one entry a row. On a value that does not parse: false, with one
// line naming the variable or option, the value and the reason.
bool ReadSettings(const EnvironmentLookup& lookup, const std::vector<GivenOption>& options,
                  Settings& settings, std::vector<Origin>& origins, std::string& error);

// What --settings prints: every setting, its value in force and where it came from.
std::string SettingsReport(const Settings& settings, const std::vector<Origin>& origins);

// The settings' part of --help.
std::string SettingsHelp();

}  // namespace quorvel::settings
