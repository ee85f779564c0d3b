// File names that a shell would take apart, given to the real program's erase (Y), print
// (P) and command line (U with TYPE and DIR): the command interpreter layer takes each as
// one name. Only that file is touched, and nothing in the name is ever run: a shell that saw
// it would leave marker files behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

namespace fs = std::filesystem;

// Blanks, both quotes, ;, &, |, >, $( ) and backticks; each command would leave a marker.
const std::string kOddName =
    "a b 'c' \"d\"; touch P1 $(touch P2) `touch P3` & touch P4 | touch P5 > P6";
const std::string kOddContent = "the odd file's own text\r\n";
// Files a split name would hit.
const std::vector<std::pair<std::string, std::string>> kNeighbours = {
    {"a", "neighbour a\r\n"},      {"b", "neighbour b\r\n"},         {"'c'", "neighbour c\r\n"},
    {"\"d\";", "neighbour d\r\n"}, {"touch", "neighbour touch\r\n"}, {"other.txt", "other\r\n"},
};
const char* const kMarkers[] = {"P1", "P2", "P3", "P4", "P5", "P6"};

std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

struct Case {
  const char* name;
  char letter;
  const char* prompt;
  std::string answer;
  bool oddFileRemains;
  std::vector<std::string> shown;  // texts on the screen once the command has run
  std::string printed;             // what the printer gets
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

const Case kCases[] = {
    {"EraseWithY", 'Y', "Enter file name : ", kOddName, false, {}, ""},
    {"TypeWithU",
     'U',
     "Enter Command Line to Execute.. ",
     "TYPE " + kOddName,
     true,
     {"the odd file's own text"},
     ""},
    {"DirWithU",
     'U',
     "Enter Command Line to Execute.. ",
     "DIR " + kOddName,
     true,
     {kOddName.substr(0, 24), "1 File(s)"},
     ""},
    // The printer set-up bytes, the file through COPY ... PRN, a form feed.
    {"PrintWithP",
     'P',
     "Enter file name : ",
     kOddName,
     true,
     {},
     "\x1b"
     "CB\x1b"
     "N\x03" +
         kOddContent + "\f"},
};

class OddFileNameE2e : public ::testing::TestWithParam<Case> {};

TEST_P(OddFileNameE2e, OnlyThatFileIsTouchedAndNothingRuns) {
  const Case& c = GetParam();
  TempDir printer;
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"},
                         {"QUORVEL_COM2", "none"},
                         {"QUORVEL_PRINTER", (printer.Path() / "printer.out").string()}};
  options.files = kNeighbours;
  options.files.emplace_back(kOddName, kOddContent);
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  const std::set<std::string> before = FilesIn(app.WorkDir());

  app.Type(std::string(1, c.letter));
  ASSERT_TRUE(app.WaitUntil([&](const Screen& s) { return s.Shows(c.prompt); })) << app.Dump();
  app.Type(c.answer);
  app.Press(Key::Enter);
  // A command typed at U waits for a key so that its output can be read; the others go
  // straight back to the menu.
  if (c.letter == 'U') {
    ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
        << app.Dump();
    for (const std::string& text : c.shown)
      EXPECT_TRUE(app.Screen().Shows(text)) << text << "\n" << app.Dump();
    // Nothing of the neighbours was shown.
    EXPECT_FALSE(app.Screen().Shows("neighbour")) << app.Dump();
    app.Type(" ");
  }
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();

  std::set<std::string> expected = before;
  if (!c.oddFileRemains) expected.erase(kOddName);
  EXPECT_EQ(FilesIn(app.WorkDir()), expected);
  for (const char* marker : kMarkers)
    EXPECT_FALSE(fs::exists(app.WorkDir() / marker)) << marker << " made: a shell ran the name";
  for (const auto& [name, content] : kNeighbours)
    EXPECT_EQ(ReadFile(app.WorkDir() / name), content) << name;
  if (c.oddFileRemains) {
    EXPECT_EQ(ReadFile(app.WorkDir() / kOddName), kOddContent);
  }
  EXPECT_EQ(Printable(ReadFile(printer.Path() / "printer.out")), Printable(c.printed));

  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

INSTANTIATE_TEST_SUITE_P(Commands, OddFileNameE2e, ::testing::ValuesIn(kCases), CaseName);

// The program with nothing behind its COM ports.
AppOptions WithoutLines() {
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "none"}, {"QUORVEL_COM2", "none"}};
  return options;
}

// From the main menu: U, and a command line typed and entered.
void EnterCommandLine(AppUnderTest& app, std::string_view command) {
  if (!app.WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app.Dump());
  app.Type("U");
  if (!app.WaitUntil([](const Screen& s) { return s.Shows("Enter Command Line"); }))
    throw HarnessError("no command line asked for\n" + app.Dump());
  app.Type(command);
  app.Press(Key::Enter);
}

// A signal to end the program, sent while a command typed at U has the terminal, ends the
// program as soon as the command has ended: no "Any key to continue" holds it.
class SignalDuringCommandE2e : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringCommandE2e, EndsTheProgramWhenTheCommandHasEnded) {
  AppUnderTest app(WithoutLines());
  EnterCommandLine(app, "touch started; sleep 1; touch ended");
  ASSERT_TRUE(app.WaitUntil([&](const Screen&) { return fs::exists(app.WorkDir() / "started"); }))
      << app.Dump();
  app.Signal(GetParam());
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(128 + GetParam())) << app.Dump();
  EXPECT_TRUE(fs::exists(app.WorkDir() / "ended")) << "the command was let finish";
  EXPECT_FALSE(app.Screen().AltScreen()) << app.Dump();
}

TEST(SignalAfterCommandE2e, EndsThePauseAfterTheCommand) {
  AppUnderTest app(WithoutLines());
  EnterCommandLine(app, "true");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
      << app.Dump();
  app.Signal(SIGTERM);
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(128 + SIGTERM)) << app.Dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringCommandE2e, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });
}  // namespace
}  // namespace quorvel::e2e
