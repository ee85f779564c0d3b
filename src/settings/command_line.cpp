#include "settings/command_line.h"

#include <sys/stat.h>

#include <string_view>

#include "app/app_state.h"
#include "build_info.h"

namespace quorvel {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsLinkWord(std::string_view word) {
  for (std::string_view prefix : {"pty:", "tcp:", "listen:", "telnet:"})
    if (StartsWith(word, prefix) && word.size() > prefix.size()) return true;
  return false;
}

// The table's row whose option the word is; for "--line=VALUE" the value is split off.
const settings::SettingRow* OptionRow(const std::string& word, std::size_t& index,
                                      std::string& inlineValue, bool& hasInlineValue) {
  const auto table = settings::SettingsTable();
  hasInlineValue = false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const settings::SettingRow& row = table[i];
    if ((row.shortOption && word == row.shortOption) ||
        (row.longOption && word == row.longOption)) {
      index = i;
      return &row;
    }
    if (row.longOption && row.argument && StartsWith(word, std::string(row.longOption) + "=")) {
      index = i;
      inlineValue = word.substr(std::string_view(row.longOption).size() + 1);
      hasInlineValue = true;
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

bool IsCharacterDevice(const std::string& word) {
  struct stat status {};
  return stat(word.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

CommandLine ReadCommandLine(const std::vector<std::string>& arguments,
                            const DeviceCheck& isDevice) {
  CommandLine line;
  auto refuse = [&](std::string message) {
    line.action = CommandLine::Action::Refuse;
    line.message = std::move(message);
    line.words.clear();
    line.options.clear();
    return line;
  };
  bool lineGiven = false;
  bool endOfOptions = false;
  std::size_t first = 0;
  for (; first < arguments.size(); ++first) {
    const std::string& word = arguments[first];
    if (word == "--") {
      ++first;
      endOfOptions = true;
      break;
    }
    if (word == "--help" || word == "-h") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (word == "--version" || word == "-V") {
      line.action = CommandLine::Action::Version;
      return line;
    }
    if (word == "--settings") {
      line.action = CommandLine::Action::Settings;
      continue;
    }
    if (word == "--user-line") {
      if (first + 1 >= arguments.size()) return refuse("--user-line needs the user name");
      line.action = CommandLine::Action::UserLine;
      line.words = {arguments[first + 1]};
      line.options.clear();
      return line;
    }
    std::size_t row = 0;
    std::string value;
    bool hasInlineValue = false;
    if (const settings::SettingRow* option = OptionRow(word, row, value, hasInlineValue)) {
      if (option->argument && !hasInlineValue) {
        if (first + 1 >= arguments.size())
          return refuse(word + " needs a " + option->argument + " (quorvel --help)");
        value = arguments[++first];
      } else if (!option->argument) {
        value = "1";
      }
      if (option->variable && std::string_view(option->variable) == "QUORVEL_COM1")
        lineGiven = true;
      line.options.push_back({row, value});
      continue;
    }
    if (StartsWith(word, "--"))
      return refuse("unknown option " + word +
                    " (quorvel --help lists the options; a command file so named is ./" + word +
                    ")");
    break;  // the command file: it and every word after it are the file's
  }
  // A device or a link where the command file would be is a line meant for -l.
  if (!lineGiven && !endOfOptions && first < arguments.size()) {
    const std::string& word = arguments[first];
    if (IsLinkWord(word)) return refuse(word + " is a link; use -l " + word);
    if (isDevice(word)) return refuse(word + " is a device; use -l " + word + "@115200");
  }
  line.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  return line;
}

std::string UsageText() {
  return std::string(R"(Usage: quorvel [OPTION...] [COMMAND-FILE [WORD...]]
       quorvel --help | -h
       quorvel --version | -V
       quorvel --settings [OPTION...]
       quorvel --user-line NAME

A full-screen serial-line communications program. Without a profile
QUORVEL.PRO, the COMMAND-FILE runs as the program starts, with %1 its name in
upper case and %2.. the WORDs; with a profile, the profile runs and the words
are %1..%31. A command file whose name begins with "--" is given as ./--NAME;
"--" ends the options. --settings prints every setting in force and where it
came from. --user-line asks for a password twice (without echo) and prints
NAME's line for the host-mode user file QUORVEL.USR, with a crypt(3) hash of
the password.

Example: quorvel -l /dev/ttyUSB0@115200,8N1 -t

Transfer types at S and R: C and X (XMODEM, CRC or checksum), Y (ASCII), I
(inline), and K (XMODEM-1K), B (YMODEM batch), Z (ZMODEM), T (plain text
upload, send only).

)") + settings::SettingsHelp() +
         R"(
Exit status:
  0    the program ended from its menu (or the status a script set with SET)
  1    a setting, a device, a host or the terminal could not be had;
       COMSPEC empty
  2    an unknown option, or a device or link given without -l
  3    a number was wanted and none stood there, outside a script run
  4    a script's WAIT or GET timed out with no ON TIMEOUT (unless SET R
       followed)
  70   the program stopped on an internal fault
  128+N  ended by signal N

More: the manual pages quorvel(1) and quorvel-script(7) (command files, the
script language, host mode), and the README (share/quorvel/README.md where
installed).
)";
}

std::string VersionText() {
  return std::string("QUORVEL ") + kVersionText + " (build " + kBuildRevision + ", " + kBuildType +
         ")\n";
}

}  // namespace quorvel
