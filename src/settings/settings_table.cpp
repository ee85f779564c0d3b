/*
 * Turns environment variables and command-line options into one Settings value, and prints that
 * value back as a report or as help text. Everything runs off one static array of rows, whose
 * small functions parse a value into the settings and show it again. ReadSettings fills the
 * defaults, runs the rows' parsers over the environment and then over the options, and ends with a
 * check of the links as a whole. A row's index is what ties a given option, its origin and its
 * report line together, so the three must come from the same table.
 */
#include "settings/settings_table.h"

#include <algorithm>
#include <array>

#include "pc/bios.h"

namespace quorvel::settings {
namespace {

using Parse = bool (*)(std::string_view, Settings&, std::string&);
using Show = std::string (*)(const Settings&);

std::string OnOff(bool on) {
  return on ? "1" : "0";
}

// "", "0": off; "1": on.
bool ParseSwitch(std::string_view value, bool& into, std::string& why) {
  // Of the switch words just "", "0" and "1" pass; "yes" or "on" is refused, and into is then left
  // as it was.
  if (value == "0" || value.empty()) {
    into = false;
    return true;
  }
  if (value == "1") {
    into = true;
    return true;
  }
  why = "use 1 (on) or 0 (off)";
  return false;
}

// The link layer's reason without its "VARIABLE=value: " in front: the reader of the table
// says where the value came from.
void DropSource(std::string& why, std::string_view variable, std::string_view value) {
  // The count is the name, "=", the value and ": ". For QUORVEL_COM and the value "abc" that is 11
  // + 1 + 3 + 2 = 17 characters. The name and value must be the very ones handed to the link
  // parser, or the cut falls in the wrong place.
  why.erase(0, std::min(why.size(), variable.size() + 1 + value.size() + 2));
}

// A port's link, with the format a device's line starts with.
bool ParsePort(std::size_t port, std::string_view value, Settings& into, std::string& why) {
  std::optional<link::LinkSetting> setting = link::ParseLinkSetting("QUORVEL_COM", value, why);
  if (!setting) {
    DropSource(why, "QUORVEL_COM", value);
    return false;
  }
  // Stored only after a successful parse, so a refused value leaves the port as it was.
  into.links.ports[port] = *setting;
  return true;
}

// The line settings start from COM1's format: the program starts on COM1.
void TakeStartFormat(Settings& s) {
  const std::optional<link::LineFormat>& format = s.links.ports[0].format;
  if (!format) {
    // The COM1 row can be parsed twice, from the environment and then from an option. If the
    // second link has no format, the one taken from the first must not linger.
    s.program.startLine.reset();
    return;
  }
  namespace bios = pc::bios;
  StartLineFormat start;
  // Each choice has a fallback: a parity other than N or O becomes even, a stop-bit count other
  // than 2 becomes one, and a data-bit count other than 8 becomes seven. So 7E1 gives even parity,
  // one stop bit and seven bits.
  start.parity = format->parity == 'N'   ? bios::kNoParity
                 : format->parity == 'O' ? bios::kOddParity
                                         : bios::kEvenParity;
  start.stopBits = format->stopBits == 2 ? bios::kTwoStopBits : bios::kOneStopBit;
  start.wordLength = format->dataBits == 8 ? bios::kEightBits : bios::kSevenBits;
  s.program.startLine = start;
}

std::string CharsetName(Charset charset) {
  switch (charset) {
    case Charset::kCp437:
      return "cp437";
    case Charset::kUtf8:
      return "utf-8";
    case Charset::kAscii:
      // Leaves the switch for the return below it, which also gives the function a result for a
      // value outside the enumeration.
      break;
  }
  return "ascii";
}

// Order matters: the environment is read from the first row to the last, so where two rows write
// the same field the later one wins. A row that leaves out the last member has emptyIsValue false.
// A row without a variable needs an option, since messages and reports name it by one or the
// other.
const SettingRow kRows[] = {
    {"comspec", "COMSPEC", nullptr, nullptr, nullptr, "$SHELL, else /bin/sh, when not set at all",
     "the command interpreter for DOS command lines; set empty: \"COMSPEC not found. QUORVEL "
     "abort.\"",
     [](std::string_view value, Settings& s, std::string&) {
       s.comspec = std::string(value);
       // Tells a COMSPEC that was set, even to nothing, from the shell that ReadSettings puts in
       // the same field as a default.
       s.comspecSet = true;
       return true;
     },
     [](const Settings& s) { return s.comspec; }, true},
    {"qp", "QP", nullptr, nullptr, nullptr, "none: QUORVEL.PRO in the current directory",
     "a prefix for the profile's name, used as it stands (QP=/home/me/ gives "
     "/home/me/QUORVEL.PRO)",
     [](std::string_view value, Settings& s, std::string&) {
       s.profilePrefix = std::string(value);
       return true;
     },
     [](const Settings& s) { return s.profilePrefix; }},
    {"com1", "QUORVEL_COM1", "-l", "--line", "LINK", "modem",
     "what stands behind COM1: modem, DEVICE[@SPEED[,8N1]], pty:LINKPATH, tcp:HOST:PORT, "
     "listen:[ADDR:]PORT, telnet:HOST:PORT or none",
     [](std::string_view value, Settings& s, std::string& why) {
       if (!ParsePort(0, value, s, why)) return false;
       // Must follow ParsePort, because it reads the format back from the port just stored.
       TakeStartFormat(s);
       return true;
     },
     [](const Settings& s) { return link::LinkSettingText(s.links.ports[0]); }},
    {"com2", "QUORVEL_COM2", nullptr, nullptr, nullptr, "none",
     "what stands behind COM2, in the same forms as COM1",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParsePort(1, value, s, why);
     },
     [](const Settings& s) { return link::LinkSettingText(s.links.ports[1]); }},
    {"modem-listen", "QUORVEL_MODEM_LISTEN", nullptr, nullptr, nullptr, "no listening",
     "[ADDR:]PORT on which the embedded modem takes calls (RING); loopback when no address",
     [](std::string_view value, Settings& s, std::string& why) {
       std::optional<link::HostPort> address = link::ParseListenAddress("L", value, why);
       if (!address) {
         DropSource(why, "L", value);
         return false;
       }
       s.links.modemListen = *address;
       return true;
     },
     [](const Settings& s) {
       // An empty text here makes SettingsReport print the row's default in words.
       return s.links.modemListen ? s.links.modemListen->Text() : std::string();
     }},
    {"modem-speed", "QUORVEL_MODEM_SPEED", nullptr, nullptr, nullptr, "the UART's speed",
     "the speed the embedded modem reports in CONNECT, a whole number such as 2400",
     [](std::string_view value, Settings& s, std::string& why) {
       std::optional<std::uint32_t> speed = link::ParseModemSpeed("S", value, why);
       if (!speed) {
         DropSource(why, "S", value);
         return false;
       }
       s.links.modemSpeed = *speed;
       return true;
     },
     [](const Settings& s) {
       // A speed of 0 means none was set, and is shown as empty so that the report falls back to
       // the default text.
       return s.links.modemSpeed ? std::to_string(s.links.modemSpeed) : std::string();
     }},
    {"printer", "QUORVEL_PRINTER", nullptr, nullptr, nullptr,
     "QUORVEL.PRN in the current directory",
     "where printer output goes: a file to append to, or |COMMAND",
     [](std::string_view value, Settings& s, std::string&) {
       s.printer = std::string(value);
       return true;
     },
     [](const Settings& s) { return s.printer; }},
    // Before QUORVEL_CHARSET, which wins when both are given.
    {"8bit", "QUORVEL_8BIT", nullptr, nullptr, nullptr, "0",
     "the older form of QUORVEL_CHARSET: 1 is cp437, 0 is ascii",
     [](std::string_view value, Settings& s, std::string& why) {
       bool on = false;
       if (!ParseSwitch(value, on, why)) return false;
       s.program.charset = on ? Charset::kCp437 : Charset::kAscii;
       return true;
     },
     [](const Settings& s) { return OnOff(s.program.charset == Charset::kCp437); }},
    {"charset", "QUORVEL_CHARSET", nullptr, nullptr, nullptr, "ascii",
     "received bytes 128..255: ascii clears bit 7; cp437 shows the PC's glyph of the byte; "
     "utf-8 decodes UTF-8 text (and sends typed characters so)",
     [](std::string_view value, Settings& s, std::string& why) {
       if (value == "ascii")
         s.program.charset = Charset::kAscii;
       else if (value == "cp437")
         s.program.charset = Charset::kCp437;
       else if (value == "utf-8" || value == "utf8")
         s.program.charset = Charset::kUtf8;
       else {
         why = "use ascii, cp437 or utf-8";
         return false;
       }
       return true;
     },
     [](const Settings& s) { return CharsetName(s.program.charset); }},
    {"ascii-drawing", "QUORVEL_ASCII", nullptr, nullptr, nullptr, "0",
     "1: draw with ASCII and line-drawing characters, for a terminal that cannot show UTF-8",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.asciiDrawing, why);
     },
     [](const Settings& s) { return OnOff(s.asciiDrawing); }},
    {"ctrl-c", "QUORVEL_CTRL_C", nullptr, nullptr, nullptr, "exit",
     "Ctrl-C in terminal mode: exit ends the program; line sends it like any other key",
     [](std::string_view value, Settings& s, std::string& why) {
       if (value == "exit")
         s.program.ctrlCToLine = false;
       else if (value == "line")
         s.program.ctrlCToLine = true;
       else {
         why = "use exit or line";
         return false;
       }
       return true;
     },
     [](const Settings& s) { return std::string(s.program.ctrlCToLine ? "line" : "exit"); }},
    {"host-execute", "QUORVEL_HOST_EXECUTE", nullptr, nullptr, nullptr, "1",
     "0: host mode's callers may not run command lines (E is \"Not a valid command.\"); 1: "
     "they may, with the program's rights",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.hostExecute, why);
     },
     [](const Settings& s) { return OnOff(s.program.hostExecute); }},
    {"text-crlf", "QUORVEL_TEXT_CRLF", nullptr, nullptr, nullptr, "0",
     "1: the plain text upload (transfer type T) ends each line with CR LF, not CR",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.textUploadCrLf, why);
     },
     [](const Settings& s) { return OnOff(s.program.textUploadCrLf); }},
    {"zmodem-auto", "QUORVEL_ZMODEM_AUTO", nullptr, nullptr, nullptr, "1",
     "1: a sender's ZMODEM start in terminal mode starts the receive into the current "
     "directory; 0: it is shown as text",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.zmodemAutoStart, why);
     },
     [](const Settings& s) { return OnOff(s.program.zmodemAutoStart); }},
    {"zmodem-escape", "QUORVEL_ZMODEM_ESCAPE", nullptr, nullptr, nullptr, "0",
     "1: ZMODEM escapes every control character, for links that eat some",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.zmodemEscapeAll, why);
     },
     [](const Settings& s) { return OnOff(s.program.zmodemEscapeAll); }},
    {"capture-timestamps", "QUORVEL_CAPTURE_TIMESTAMPS", nullptr, nullptr, nullptr, "0",
     "1: each received line in the save file starts with the time of its first byte",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.captureTimestamps, why);
     },
     [](const Settings& s) { return OnOff(s.program.captureTimestamps); }},
    {"terminal", nullptr, "-t", "--terminal", nullptr, "the main menu",
     "start in terminal mode instead of the main menu (Ctrl-A then reaches the menu)",
     [](std::string_view value, Settings& s, std::string& why) {
       return ParseSwitch(value, s.program.startInTerminal, why);
     },
     [](const Settings& s) { return OnOff(s.program.startInTerminal); }},
};

// The option as the help and the messages name it: "-l, --line LINK".
std::string OptionText(const SettingRow& row) {
  std::string text;
  if (row.shortOption) text = row.shortOption;
  // The separator appears only when a short option came first, so a row with just a long option
  // starts with its name.
  if (row.longOption) text += (text.empty() ? "" : ", ") + std::string(row.longOption);
  if (row.argument) text += std::string(" ") + row.argument;
  return text;
}

// Where a value came from, as the messages say it: "QUORVEL_COM1=VALUE", "-l VALUE".
std::string Source(const SettingRow& row, bool option, std::string_view value) {
  // A flag is named alone, because its value "1" was never typed. The short name is used when
  // there is one, even if the long one was given.
  if (option && (row.shortOption || row.longOption)) {
    const char* name = row.shortOption ? row.shortOption : row.longOption;
    return row.argument ? std::string(name) + " " + std::string(value) : std::string(name);
  }
  return std::string(row.variable) + "=" + std::string(value);
}

}  // namespace

std::span<const SettingRow> SettingsTable() {
  return kRows;
}

bool ReadSettings(const EnvironmentLookup& lookup, const std::vector<GivenOption>& options,
                  Settings& settings, std::vector<Origin>& origins, std::string& error) {
  // Both results start afresh, so nothing carries over from an earlier call. After a false return
  // they hold whatever was read before the refused value.
  settings = Settings{};
  origins.assign(std::size(kRows), Origin::kDefault);
  settings.links.ports[0].kind = link::LinkSetting::Kind::kModem;
  // An empty SHELL counts as unset. This comes before the loop so that COMSPEC can replace it.
  if (const char* shell = lookup("SHELL"); shell && *shell)
    settings.comspec = shell;
  else
    settings.comspec = "/bin/sh";
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const SettingRow& row = kRows[i];
    if (!row.variable) continue;
    const char* value = lookup(row.variable);
    // Skipping an empty variable matters for switches that are on by default: ParseSwitch would
    // take QUORVEL_ZMODEM_AUTO= as off, while here it stays 1.
    if (!value || (!*value && !row.emptyIsValue)) continue;
    std::string why;
    if (!row.parse(value, settings, why)) {
      error = Source(row, false, value) + ": " + why;
      // The environment is checked in full before the options, so a bad variable stops the reading
      // even when an option would have replaced its value.
      return false;
    }
    origins[i] = Origin::kEnvironment;
  }
  // Options are applied in the order given, so when one is repeated the last value stands. The row
  // index is used unchecked and must lie within the table.
  for (const GivenOption& given : options) {
    const SettingRow& row = kRows[given.row];
    if (row.variable && std::string_view(row.variable) == "QUORVEL_COM1")
      settings.links.names[0] = row.shortOption;
    std::string why;
    if (!row.parse(given.value, settings, why)) {
      error = Source(row, true, given.value) + ": " + why;
      return false;
    }
    origins[given.row] = Origin::kCommandLine;
  }
  // Runs last because it judges the links together, after the options have replaced what the
  // environment set.
  return link::CheckLinkSettings(settings.links, error);
}

std::string SettingsReport(const Settings& settings, const std::vector<Origin>& origins) {
  std::string report;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const SettingRow& row = kRows[i];
    std::string name = row.variable ? row.variable : OptionText(row);
    // At least two blanks follow the name, and the value normally starts after 22 characters. A
    // long name pushes it right: QUORVEL_CAPTURE_TIMESTAMPS has 26, so its value starts after 28.
    name.resize(std::max<std::size_t>(name.size() + 2, 22), ' ');
    // Needs one origin per row, as ReadSettings leaves them, since origins is indexed alongside
    // the table.
    std::string value = row.show(settings);
    // Empty: the default in words, or, for a value given as empty (COMSPEC), two quotes.
    if (value.empty() && origins[i] == Origin::kDefault) {
      value = '(';
      value.append(row.defaultText).append(1, ')');
    } else if (value.empty()) {
      value = "\"\"";
    }
    std::string line = name + value;
    // Pads the same way for the origin column, to 48 characters or two blanks past a longer value.
    line.resize(std::max<std::size_t>(line.size() + 2, 48), ' ');
    switch (origins[i]) {
      case Origin::kDefault:
        line += "default";
        break;
      case Origin::kEnvironment:
        line += "environment";
        break;
      case Origin::kCommandLine:
        line += "command line (" + OptionText(row) + ")";
        break;
    }
    report += line + "\n";
  }
  return report;
}

std::string SettingsHelp() {
  std::string help =
      "Settings: the environment variable, the option where there is one, the default\n";
  for (const SettingRow& row : kRows) {
    std::string names = row.variable ? row.variable : "";
    // Gives "QUORVEL_COM1, -l, --line LINK" for a row with both, and "-t, --terminal" for one
    // without a variable.
    if (row.shortOption || row.longOption) names += (names.empty() ? "" : ", ") + OptionText(row);
    help += "  " + names + "\n";
    // The help and the default as one paragraph, in lines of at most 80 columns.
    const std::string text = std::string(row.help) + " (default: " + row.defaultText + ")";
    constexpr std::size_t kIndent = 6, kWidth = 80;
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view word(text.data() + at, end - at);
      // Counts the indent, the line so far, a blank and the next word. With 70 characters on the
      // line, a word of 3 makes 6 + 70 + 1 + 3 = 80 and fits; one of 4 starts a new line. The test
      // for an empty line keeps an overlong word from leaving a blank line before it.
      if (!line.empty() && kIndent + line.size() + 1 + word.size() > kWidth) {
        help += std::string(kIndent, ' ') + line + "\n";
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line.append(word);
      // Steps over the blank; after the last word this passes the end of the text and stops the
      // loop.
      at = end + 1;
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // waiting here.
    help += std::string(kIndent, ' ') + line + "\n";
  }
  return help;
}

}  // namespace quorvel::settings
