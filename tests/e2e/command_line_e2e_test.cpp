// The options of the real binary: what they print, where, and with which exit status, all
// before the screen is taken; and the manual page as man reads it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "settings/command_line.h"
#include "settings/settings_table.h"

namespace quorvel::e2e {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The binary's standard output and error apart, its input and terminal not a terminal at
// all: an option must be answered without one.
Outcome RunWith(const std::string& arguments,
                const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  const std::filesystem::path errFile =
      std::filesystem::temp_directory_path() / ("quorvel-cli-" + std::to_string(getpid()));
  std::string variables;
  for (const auto& [name, value] : environment)
    variables += name + "='" + value + "' ";
  const std::string command = std::string("exec env ") + variables + "'" + QUORVEL_BINARY + "' " +
                              arguments + " </dev/null 2>'" + errFile.string() + "'";
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    run.out.append(buffer.data(), n);
  const int wait = pclose(pipe);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  std::ifstream in(errFile);
  run.err.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(errFile);
  return run;
}

TEST(CommandLineE2e, HelpAndVersionGoToStandardOutputAndSucceed) {
  struct Case {
    const char* arguments;
    const char* starts;
  };
  const Case cases[] = {
      {"--help", "Usage: quorvel"},
      {"-h", "Usage: quorvel"},
      {"--version", "QUORVEL 2.4B2 (build "},
      {"-V", "QUORVEL 2.4B2 (build "},
      {"--help script.cmd", "Usage: quorvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Outcome run = RunWith(c.arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // The binary's usage names every setting of the table and the exit statuses.
  const std::string usage = RunWith("--help").out;
  EXPECT_EQ(usage, UsageText());
  for (const settings::SettingRow& row : settings::SettingsTable())
    if (row.variable) {
      EXPECT_NE(usage.find(row.variable), std::string::npos) << row.variable;
    }
  for (const char* word : {"Exit status", "quorvel(1)", "quorvel-script(7)"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

// --settings: every setting, its value in force and where it came from, before anything is
// opened (the device named need not exist); a value that does not parse is refused.
TEST(CommandLineE2e, SettingsListsEverySettingWithItsValueAndOrigin) {
  Outcome run = RunWith("--settings -l /dev/nonexistent@9600,7E1 -t");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string lines[] = {
      "QUORVEL_COM1          /dev/nonexistent@9600,7E1  command line (-l, --line LINK)\n",
      "QUORVEL_COM2          none                      default\n",
      "QUORVEL_CHARSET       utf-8                     environment\n",
      "QUORVEL_CTRL_C        exit                      default\n",
      "-t, --terminal        1                         command line (-t, --terminal)\n",
  };
  run = RunWith("--settings -l /dev/nonexistent@9600,7E1 -t", {{"QUORVEL_CHARSET", "utf-8"}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& line : lines)
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  EXPECT_EQ(run.out.rfind("COMSPEC ", 0), 0u) << run.out;
  for (const char* name : {"QP ", "QUORVEL_MODEM_LISTEN ", "QUORVEL_MODEM_SPEED ",
                           "QUORVEL_PRINTER ", "QUORVEL_8BIT ", "QUORVEL_ASCII "})
    EXPECT_NE(run.out.find(std::string("\n") + name), std::string::npos) << name << run.out;

  run = RunWith("--settings", {{"QUORVEL_CTRL_C", "maybe"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quorvel: QUORVEL_CTRL_C=maybe: use exit or line\n");
}

TEST(CommandLineE2e, AnUnknownDoubleDashWordIsRefusedWithStatusTwo) {
  for (const char* word : {"--bogus", "--HELP", "---", "--help=x"}) {
    SCOPED_TRACE(word);
    Outcome run = RunWith(std::string(word) + " script.cmd");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("quorvel: unknown option ") + word +
                           " (quorvel --help lists the options; a command file so named is ./" +
                           word + ")\n");
  }
}

// A command file named like an option still runs as ./--name, and an option word after the
// command file is the file's own: both reach the menu (the file is missing, so the menu
// shows after its one-second note) instead of being refused.
TEST(CommandLineE2e, CommandFileWordsAreNeverTakenForOptions) {
  for (const char* first : {"./--name", "script.cmd", "--"}) {
    SCOPED_TRACE(first);
    AppOptions options;
    options.arguments = {first, "--fast"};
    options.environment = {{"QUORVEL_COM1", "none"}};
    AppUnderTest app(std::move(options));
    ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("File Selections"); }))
        << app.Dump();
    app.Type("N");
    EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  }
}

// The program's page and the script manual's, made from its Markdown by the build.
TEST(ManPage, ReadsWithoutWarnings) {
  for (const char* page : {QUORVEL_MAN_PAGE, QUORVEL_SCRIPT_MAN_PAGE}) {
    SCOPED_TRACE(page);
    const std::string command = std::string("man --warnings -l '") + page + "' 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string warnings;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      warnings.append(buffer.data(), n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(warnings, "");
  }
}

}  // namespace
}  // namespace quorvel::e2e
