#include "app/command_line.h"

#include "app/app_state.h"
#include "build_info.h"

namespace quorvel {

// Each turn of the loop ends in a return or a break, so at most one word is tested as an option.
// With no arguments the loop is skipped and the result is Run with no words.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::size_t first = 0;
  for (; first < arguments.size(); ++first) {
    const std::string& word = arguments[first];
    // This test has to come before the one for a leading "--", which would refuse the bare word.
    // Stepping past it makes "-- --help" a Run with the single word --help.
    if (word == "--") {
      ++first;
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
    if (word == "--user-line") {
      // The name is the next word, so index first + 1 must exist; words after the name are
      // ignored.
      if (first + 1 >= arguments.size()) {
        line.action = CommandLine::Action::Refuse;
        line.message = "--user-line needs the user name";
        return line;
      }
      line.action = CommandLine::Action::UserLine;
      line.words = {arguments[first + 1]};
      return line;
    }
    // With position 0, rfind can match only at the start of the word. A word with a single dash,
    // other than -h and -V, gets past this and is taken as the command file.
    if (word.rfind("--", 0) == 0) {
      line.action = CommandLine::Action::Refuse;
      line.message = "unknown option " + word +
                     " (quorvel --help lists the options; a command file so named is ./" + word +
                     ")";
      return line;
    }
    break;  // the command file: it and every word after it are the file's
  }
  // For "dial.cmd --fast" first is still 0 and both words are copied; after a lone "--" first
  // equals the size and the range is empty.
  line.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end());
  return line;
}

std::string UsageText() {
  return R"(Usage: quorvel [COMMAND-FILE [WORD...]]
       quorvel --help | -h
       quorvel --version | -V
       quorvel --user-line NAME

A full-screen serial-line communications program. Without a profile QUORVEL.PRO, the
COMMAND-FILE runs as the program starts, with %1 its name in upper case and %2.. the
WORDs; with a profile, the profile runs and the words are %1..%31. A command file whose
name begins with "--" is given as ./--NAME; "--" ends the options. --user-line asks for a
password twice (without echo) and prints NAME's line for the host-mode user file QUORVEL.USR,
with a crypt(3) hash of the password.

Transfer types at S and R: C and X (XMODEM, CRC or checksum), Y (ASCII), I (inline), and
K (XMODEM-1K), B (YMODEM batch), Z (ZMODEM), T (plain text upload, send only).

Settings, from the environment:
  COMSPEC               the command interpreter for DOS command lines ($SHELL, else /bin/sh)
  QP                    a prefix for the profile's name (QP=/home/me/ gives /home/me/QUORVEL.PRO)
  QUORVEL_COM1          what stands behind COM1 (default: modem)
  QUORVEL_COM2          what stands behind COM2 (default: none)
                        modem | DEVICE[@SPEED] | pty:LINKPATH | tcp:HOST:PORT |
                        listen:[ADDR:]PORT | telnet:HOST:PORT | none
                        (DEVICE@SPEED: the device always runs at SPEED, e.g. @115200)
  QUORVEL_MODEM_LISTEN  [ADDR:]PORT on which the embedded modem answers calls
  QUORVEL_MODEM_SPEED   the speed the modem reports in CONNECT
  QUORVEL_PRINTER       printer output: a file to append to, or |COMMAND
                        (default: QUORVEL.PRN in the current directory)
  QUORVEL_8BIT          1: show received bytes 128..255 as PC glyphs, print and capture them
                        whole, on a line of 8 data bits (default: bit 7 cleared)
  QUORVEL_ASCII         1: draw with ASCII and line-drawing characters, not UTF-8

Exit status:
  0    the program ended from its menu (or the status a script set with SET)
  1    a setting, a device, a host or the terminal could not be had; COMSPEC empty
  2    an unknown option
  70   the program stopped on an internal fault
  128+N  ended by signal N

More: the README (share/quorvel/README.md where installed) and the manual page quorvel(1).
)";
}

// The menu heading shows the same kVersionText, so the two agree.
std::string VersionText() {
  return std::string("QUORVEL ") + kVersionText + " (build " + kBuildRevision + ", " + kBuildType +
         ")\n";
}

}  // namespace quorvel
