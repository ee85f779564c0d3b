// The settings table: how settings are read and from where, the command line's options, and
// the README, the manual page and --help held to the table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "app/startup.h"
#include "pc/bios.h"
#include "serial/comm_settings.h"
#include "settings/command_line.h"
#include "settings/settings_table.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using settings::Origin;
using settings::SettingsTable;

// A path that cannot be opened gives an empty string rather than an error, so the fault shows
// later as settings not being listed.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The result begins with from itself and stops just before the next to. Without a to it runs to
// the end of the text, and without from it is empty.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  // The search begins past from, so a to that also matches inside the heading cannot end the
  // section at once.
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Each pass searches from the start again, so a match formed by joining the text around an erased
// one goes too. The string to remove must not be empty: an empty one is found at 0 every time and
// the loop would not end.
std::string Without(std::string text, std::string_view what) {
  for (std::size_t at; (at = text.find(what)) != std::string::npos;)
    text.erase(at, what.size());
  return text;
}

// The option as the README, --help and the report write it: for -l, --line and LINK the result is
// "-l, --line LINK". Null parts are left out, and the comma appears only when a short option came
// before the long one.
std::string OptionText(const settings::SettingRow& row) {
  std::string text;
  if (row.shortOption) text = row.shortOption;
  if (row.longOption) text += (text.empty() ? "" : ", ") + std::string(row.longOption);
  if (row.argument) text += std::string(" ") + row.argument;
  return text;
}

// What one ReadSettings call gave. The origins run parallel to the rows of the table, so RowOf
// gives the index into them.
struct Read {
  bool ok = false;
  settings::Settings settings;
  std::vector<Origin> origins;
  std::string error;
};

// Reads settings from a map in place of the process's environment, with the words parsed as a
// command line first. The words pass through the real parser, so a test of an option covers both
// steps. No word counts as a device here, and only the result of ReadSettings ends up in ok.
Read ReadWith(const std::map<std::string, std::string>& environment,
              const std::vector<std::string>& words = {}) {
  Read r;
  const CommandLine line = ReadCommandLine(words, [](const std::string&) { return false; });
  // An absent name gives null and a variable set to nothing gives "", a difference the COMSPEC
  // check below depends on. The pointer leads into the map, which outlives the call.
  auto lookup = [&](const char* name) -> const char* {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  };
  r.ok = settings::ReadSettings(lookup, line.options, r.settings, r.origins, r.error);
  return r;
}

// An unknown name fails the test but still returns 0, so the caller can index with the result
// without running out of range.
std::size_t RowOf(std::string_view name) {
  const auto table = SettingsTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (name == table[i].name) return i;
  ADD_FAILURE() << "no row " << name;
  return 0;
}

// The README's table of settings, one row a line: the variable, the option, the default.
TEST(SettingsTable, TheReadmeListsEverySettingWithItsOptionAndDefault) {
  const std::string readme = ReadFile(QUORVEL_SOURCE_DIR "/README.md");
  // The section ends at the first line that opens with bold text, so the table has to stand before
  // it.
  std::istringstream section(Between(readme, "\n## Settings\n", "\n**"));
  std::map<std::string, std::pair<std::string, std::string>> listed;  // name: option, default
  for (std::string line; std::getline(section, line);) {
    // Prose and blank lines drop out here, as does a ruler written |---|, which has no space after
    // its first bar.
    if (line.rfind("| ", 0) != 0 && line.rfind("| |", 0) != 0) continue;
    if (line.rfind("| variable", 0) == 0) continue;
    std::vector<std::string> cells;
    // This counts on the line ending in its bar: a trailing space would leave that bar in the last
    // cell.
    std::string body = line.substr(1, line.size() - 2);  // without the outer bars
    // Cells part at a space and a bar together, so a bar with no space before it stays inside its
    // cell. For " a | b | c | d " the first cut is at 2, the next search starts at 4, and four
    // cells come out. An empty cell, as in " | b", gives an empty string.
    for (std::size_t at = 0;;) {
      const std::size_t bar = body.find(" |", at);
      cells.push_back(body.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 2;
    }
    ASSERT_EQ(cells.size(), 4u) << line;
    for (std::string& cell : cells) {
      cell = Without(cell, "`");
      while (!cell.empty() && cell.front() == ' ')
        cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ')
        cell.pop_back();
    }
    // A setting without a variable has an empty first cell and is filed under its option text, the
    // same key the loop over the table builds. The third cell is not compared.
    listed[cells[0].empty() ? cells[1] : cells[0]] = {cells[1], cells[3]};
  }
  std::set<std::string> expected;
  for (const settings::SettingRow& row : SettingsTable()) {
    const std::string name = row.variable ? row.variable : OptionText(row);
    expected.insert(name);
    SCOPED_TRACE(name);
    // This has to stop the test before the lookups below, since operator[] on a map would add a
    // missing name.
    ASSERT_EQ(listed.count(name), 1u);
    EXPECT_EQ(listed[name].first, OptionText(row));
    EXPECT_EQ(listed[name].second, row.defaultText);
  }
  // The other direction: a README row whose setting is no longer in the table.
  for (const auto& [name, unused] : listed)
    EXPECT_EQ(expected.count(name), 1u) << "the README lists " << name << ", the table does not";
}

// The manual page's ENVIRONMENT: an entry for each variable (and each option-only setting)
// with its default, and nothing else; its OPTIONS: each option.
TEST(SettingsTable, TheManualPageListsEverySettingWithItsDefault) {
  // Only the escaped hyphen is removed, so a default written a\-b in the page becomes ab, as the
  // table's a-b does below. A hyphen left unescaped in the page stays and does not match.
  const std::string page = Without(ReadFile(QUORVEL_SOURCE_DIR "/doc/quorvel.1"), "\\-");
  const std::string environment = Between(page, ".SH ENVIRONMENT", "\n.SH ");
  const std::string options = Between(page, ".SH OPTIONS", "\n.SH ");
  // The tags of the section's top-level entries (inside .RS ... .RE are the forms of a value).
  std::vector<std::pair<std::string, std::string>> entries;  // tag line, text up to the next
  {
    std::istringstream lines(environment);
    std::string previous;
    int nested = 0;
    for (std::string line; std::getline(lines, line);) {
      // The depth changes before the tag test, so a .TP inside .RS and .RE starts no entry and its
      // lines join the text of the entry around it.
      if (line == ".RS") ++nested;
      if (line == ".RE") --nested;
      if (previous == ".TP" && nested == 0)
        entries.push_back({line, ""});
      else if (!entries.empty())
        entries.back().second += line + "\n";
      // Set last, so that above it is still the line before: a tag is the line directly after .TP.
      previous = line;
    }
  }
  std::size_t matched = 0;
  for (const settings::SettingRow& row : SettingsTable()) {
    // Hyphens are written \- in the page; the test compares without them on both sides.
    const std::string name =
        row.variable ? row.variable : Without(row.shortOption ? row.shortOption : "", "-");
    SCOPED_TRACE(name);
    bool found = false;
    for (const auto& [tag, text] : entries) {
      // The tag line is a font request followed by the name. Comparing the whole second word keeps
      // a name from matching a longer one that begins with it.
      std::istringstream words(tag);
      std::string request, first;
      words >> request >> first;
      if (first != name) continue;
      found = true;
      ++matched;
      // The full stop is part of the search, so "Default: 12." does not pass for a default of 1.
      // The phrase must stand on one line of the page, because the line ends are kept in the text.
      EXPECT_NE(text.find("Default: " + Without(row.defaultText, "-") + "."), std::string::npos)
          << text;
    }
    EXPECT_TRUE(found);
    for (const char* option : {row.shortOption, row.longOption})
      if (option) {
        EXPECT_NE(options.find(Without(option, "-")), std::string::npos) << option;
      }
  }
  // Each match was counted once, so an entry that belongs to no row leaves the count short.
  EXPECT_EQ(matched, entries.size()) << "the page has entries the table does not";
}

TEST(SettingsTable, HelpNamesEverySettingWithItsHelpAndDefault) {
  // One paragraph a setting, in lines that are folded where they grow long.
  std::string usage = UsageText();
  // A newline and six spaces, seven characters, mark a folded line. Putting one space in their
  // place joins the paragraph again, so the searches below need not know where it was folded.
  for (std::size_t at; (at = usage.find("\n      ")) != std::string::npos;)
    usage.replace(at, 7, " ");
  for (const settings::SettingRow& row : SettingsTable()) {
    SCOPED_TRACE(row.name);
    if (row.variable) {
      // The two spaces in front tie the name to its indent, so the tail of a longer name does not
      // count.
      EXPECT_NE(usage.find(std::string("  ") + row.variable), std::string::npos);
    }
    if (row.shortOption) {
      EXPECT_NE(usage.find(OptionText(row)), std::string::npos);
    }
    EXPECT_NE(usage.find(std::string(row.help) + " (default: " + row.defaultText + ")"),
              std::string::npos);
  }
  // The text is fetched anew because the copy above has been unfolded, and the width limit holds
  // for the lines as printed.
  std::istringstream lines(UsageText());
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
}

TEST(SettingsTable, DefaultsThenTheEnvironmentThenTheCommandLine) {
  // SHELL stands in for an unset COMSPEC, yet comspecSet stays false and the origin stays the
  // default, as the loop over the origins confirms.
  Read r = ReadWith({{"SHELL", "/bin/zsh"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.settings.comspec, "/bin/zsh");
  EXPECT_FALSE(r.settings.comspecSet);
  EXPECT_EQ(r.settings.links.ports[0].kind, link::LinkSetting::Kind::kModem);
  EXPECT_EQ(r.settings.links.ports[1].kind, link::LinkSetting::Kind::kNone);
  EXPECT_EQ(r.settings.program.charset, Charset::kAscii);
  EXPECT_FALSE(r.settings.program.ctrlCToLine);
  EXPECT_FALSE(r.settings.program.startInTerminal);
  EXPECT_FALSE(r.settings.program.startLine);
  for (Origin origin : r.origins)
    EXPECT_EQ(origin, Origin::kDefault);

  // COMSPEC set to nothing is a value (the program then stops with its message).
  r = ReadWith({{"COMSPEC", ""}, {"QUORVEL_COM1", "none"}, {"QUORVEL_CTRL_C", "line"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.settings.comspecSet);
  EXPECT_EQ(r.settings.comspec, "");
  EXPECT_EQ(r.origins[RowOf("comspec")], Origin::kEnvironment);
  EXPECT_TRUE(r.settings.program.ctrlCToLine);
  // Searching backwards from position 0 tests for a prefix, so COMSPEC must be the report's first
  // row. Names are padded to 22 columns and values to 26, and an empty value is shown as two
  // quotes.
  EXPECT_EQ(settings::SettingsReport(r.settings, r.origins)
                .rfind("COMSPEC               \"\"                        environment\n", 0),
            0u);

  // The option wins over the variable, and the messages name it.
  r = ReadWith({{"QUORVEL_COM1", "none"}}, {"-l", "/dev/ttyS0", "-t"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.settings.links.ports[0].path, "/dev/ttyS0");
  EXPECT_EQ(r.settings.links.names[0], "-l");
  EXPECT_EQ(r.origins[RowOf("com1")], Origin::kCommandLine);
  EXPECT_TRUE(r.settings.program.startInTerminal);
  const std::string report = settings::SettingsReport(r.settings, r.origins);
  EXPECT_NE(report.find("QUORVEL_COM1          /dev/ttyS0                command line (-l, --line "
                        "LINK)\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("QUORVEL_COM2          none                      default\n"),
            std::string::npos)
      << report;
  // One line a row, settings left at their default included.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
            static_cast<std::ptrdiff_t>(SettingsTable().size()));
}

TEST(SettingsTable, TheCharacterSetAndItsOlderForm) {
  struct Case {
    std::map<std::string, std::string> environment;
    Charset charset;
  };
  // QUORVEL_CHARSET wins whenever it is set. The last case shows why the reader must tell a
  // variable set to the default from one not set: ascii has to override QUORVEL_8BIT=1 as well.
  const Case cases[] = {
      {{}, Charset::kAscii},
      {{{"QUORVEL_8BIT", "1"}}, Charset::kCp437},
      {{{"QUORVEL_8BIT", "0"}}, Charset::kAscii},
      {{{"QUORVEL_CHARSET", "utf-8"}}, Charset::kUtf8},
      {{{"QUORVEL_CHARSET", "utf8"}}, Charset::kUtf8},
      {{{"QUORVEL_CHARSET", "cp437"}}, Charset::kCp437},
      {{{"QUORVEL_8BIT", "1"}, {"QUORVEL_CHARSET", "utf-8"}}, Charset::kUtf8},
      {{{"QUORVEL_8BIT", "1"}, {"QUORVEL_CHARSET", "ascii"}}, Charset::kAscii},
  };
  for (const Case& c : cases) {
    Read r = ReadWith(c.environment);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.program.charset, c.charset);
  }
}

TEST(SettingsTable, AValueThatDoesNotParseIsOneLineNamingWhereItCameFrom) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> words;
    const char* error;
  };
  // A variable is quoted as NAME=value and an option as -l value. In the last case each value is
  // good alone and only the pair conflicts, so the message names the variable without a value.
  const Case cases[] = {
      {{{"QUORVEL_CHARSET", "latin1"}}, {}, "QUORVEL_CHARSET=latin1: use ascii, cp437 or utf-8"},
      {{{"QUORVEL_8BIT", "yes"}}, {}, "QUORVEL_8BIT=yes: use 1 (on) or 0 (off)"},
      {{{"QUORVEL_CTRL_C", "send"}}, {}, "QUORVEL_CTRL_C=send: use exit or line"},
      {{{"QUORVEL_COM1", "serial"}}, {}, "QUORVEL_COM1=serial: not a form this program knows;"},
      {{}, {"-l", "serial"}, "-l serial: not a form this program knows;"},
      {{}, {"-l", "/dev/ttyS0@115200,9N1"}, "-l /dev/ttyS0@115200,9N1: the line format after"},
      {{{"QUORVEL_COM2", "/dev/x@0"}}, {}, "QUORVEL_COM2=/dev/x@0: the speed after @"},
      {{{"QUORVEL_MODEM_SPEED", "fast"}}, {}, "QUORVEL_MODEM_SPEED=fast: the speed must be"},
      {{{"QUORVEL_MODEM_LISTEN", "x:y"}}, {}, "QUORVEL_MODEM_LISTEN=x:y: "},
      {{{"QUORVEL_MODEM_LISTEN", "2323"}, {"QUORVEL_COM2", "modem"}},
       {},
       "QUORVEL_MODEM_LISTEN: COM1 and COM2 are both the modem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Read r = ReadWith(c.environment, c.words);
    EXPECT_FALSE(r.ok);
    // The expected text is only the beginning of the message; the advice after it may change
    // freely.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos);
  }
}

// The format a device's line starts with, in the BIOS's codes; none for a device with no
// speed or another link.
TEST(SettingsTable, ADeviceWithASpeedStartsAtItsFormatOr8N1) {
  namespace bios = pc::bios;
  struct Case {
    const char* value;
    std::optional<StartLineFormat> start;
  };
  // A speed without a format means 8N1, and the parity letter may be in either case. Without a
  // speed no format is set, so the program keeps its own.
  const Case cases[] = {
      {"/dev/ttyUSB0@115200",
       StartLineFormat{bios::kNoParity, bios::kOneStopBit, bios::kEightBits}},
      {"/dev/ttyUSB0@115200,8N1",
       StartLineFormat{bios::kNoParity, bios::kOneStopBit, bios::kEightBits}},
      {"/dev/ttyUSB0@9600,7e2",
       StartLineFormat{bios::kEvenParity, bios::kTwoStopBits, bios::kSevenBits}},
      {"/dev/ttyUSB0@300,8O1",
       StartLineFormat{bios::kOddParity, bios::kOneStopBit, bios::kEightBits}},
      {"/dev/ttyUSB0", std::nullopt},
      {"tcp:localhost:23", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The same value has to give the same format whether it came from the variable or from -l.
    for (bool option : {false, true}) {
      Read r = option ? ReadWith({}, {"-l", c.value}) : ReadWith({{"QUORVEL_COM1", c.value}});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.settings.program.startLine, c.start);
    }
  }
  // COM2's format is its own: the program starts on COM1.
  Read r = ReadWith({{"QUORVEL_COM2", "/dev/ttyUSB1@115200"}});
  EXPECT_FALSE(r.settings.program.startLine);
}

// The program's line settings start from that format: the UART is programmed so and XMODEM
// has its 8-bit word; the speed stays the program's own.
TEST(SettingsTable, TheLineSettingsStartFromTheFormat) {
  testing::TestMachine t;
  Program& p = t.program();
  p.settings.startLine =
      StartLineFormat{pc::bios::kEvenParity, pc::bios::kOneStopBit, pc::bios::kSevenBits};
  // This has to come before CommSettings, which programs the UART from the parameter byte that the
  // format has gone into.
  TakeStartSettings(p);
  CommSettings(p, '0');
  t.machine().ServiceIo();
  // 0x9A is 100 11 0 10 in binary: the speed code for 1200, even parity, one stop bit, seven data
  // bits.
  EXPECT_EQ(p.serial.LineParameter, 0x9A);  // 1200 baud, even, one stop bit, 7 bits
  EXPECT_EQ(p.serial.WordSizeCode, 2);
  EXPECT_EQ(t.com1().Settings(), (pc::LineSettings{1200, 7, 'E', 1}));

  testing::TestMachine u;
  TakeStartSettings(u.program());
  // 0x8E is 100 01 1 10: 1200 baud, odd parity, two stop bits, seven data bits.
  EXPECT_EQ(u.program().serial.LineParameter, 0x8E) << "no format: the program's own default";
  // The code stays 0 although the low bits of 0x8E are 2, so it cannot be taken as a copy of them.
  EXPECT_EQ(u.program().serial.WordSizeCode, 0);
}

TEST(CommandLineOptions, SettingsOptionsAndTheCommandFile) {
  struct Case {
    std::vector<std::string> words;
    CommandLine::Action action;
    std::vector<std::string> fileWords;
    std::size_t options;
    const char* message;  // for a refusal
  };
  // Options end at the command file: in the first case the second -t is passed on as a word and
  // only two options count. --settings chooses the action and is not counted either. A bare "tcp:"
  // has nothing after the colon, so it is taken as a file name and not as a link.
  const Case cases[] = {
      {{"-l", "/dev/ttyS0", "-t", "dial.cmd", "-t"},
       CommandLine::Action::Run,
       {"dial.cmd", "-t"},
       2,
       ""},
      {{"--line=tcp:h:23", "--terminal"}, CommandLine::Action::Run, {}, 2, ""},
      {{"--line", "tcp:h:23"}, CommandLine::Action::Run, {}, 1, ""},
      {{"--settings", "-l", "x"}, CommandLine::Action::Settings, {}, 1, ""},
      {{"-l"}, CommandLine::Action::Refuse, {}, 0, "-l needs a LINK (quorvel --help)"},
      {{"/dev/ttyUSB0"},
       CommandLine::Action::Refuse,
       {},
       0,
       "/dev/ttyUSB0 is a device; use -l /dev/ttyUSB0@115200"},
      {{"tcp:bbs:23", "x"},
       CommandLine::Action::Refuse,
       {},
       0,
       "tcp:bbs:23 is a link; use -l tcp:bbs:23"},
      {{"-t", "pty:/tmp/a"},
       CommandLine::Action::Refuse,
       {},
       0,
       "pty:/tmp/a is a link; use -l pty:/tmp/a"},
      // With -l the first word is the command file, as it is after "--".
      {{"-l", "none", "/dev/ttyUSB0"}, CommandLine::Action::Run, {"/dev/ttyUSB0"}, 1, ""},
      {{"--", "telnet:bbs:23"}, CommandLine::Action::Run, {"telnet:bbs:23"}, 0, ""},
      {{"tcp:"}, CommandLine::Action::Run, {"tcp:"}, 0, ""},
      {{"--bogus"}, CommandLine::Action::Refuse, {}, 0, "unknown option --bogus"},
  };
  const auto isDevice = [](const std::string& word) { return word.rfind("/dev/", 0) == 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const CommandLine line = ReadCommandLine(c.words, isDevice);
    EXPECT_EQ(line.action, c.action);
    // A refusal is judged by its message alone; the empty words and the zero in those rows are not
    // compared.
    if (c.action == CommandLine::Action::Refuse) {
      EXPECT_EQ(line.message.rfind(c.message, 0), 0u) << line.message;
      continue;
    }
    EXPECT_EQ(line.words, c.fileWords);
    EXPECT_EQ(line.options.size(), c.options);
  }
  // A directory and a missing path must both give a plain false, since any first word may be
  // passed in.
  EXPECT_TRUE(IsCharacterDevice("/dev/null"));
  EXPECT_FALSE(IsCharacterDevice("/dev"));
  EXPECT_FALSE(IsCharacterDevice("/nonexistent"));
}

}  // namespace
}  // namespace quorvel
