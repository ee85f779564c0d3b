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
#include "support/free_port.h"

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

// From the main menu: U, and a command line typed and entered.
void EnterCommandLine(AppUnderTest& app, std::string_view command) {
  if (!app.WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app.Dump());
  app.Type("U");
  if (!app.WaitUntil([](const Screen& s) { return s.Shows("Enter Command Line"); }))
    throw HarnessError("no command line asked for\n" + app.Dump());
  app.Type(command);
  app.Press(Key::Enter);
}

// A command run with U gets the terminal on its standard streams and nothing else of the
// program's: no save file, no line, no listening socket, no descriptor of the program's own
// threads, no signal ignored or blocked. ls lists its own descriptors: the three streams and
// the directory it reads.
TEST(CommandDescriptorsE2e, ACommandInheritsOnlyItsStandardStreams) {
  TempDir links;
  AppOptions options;
  const std::uint16_t port = testing::FreeLoopbackPort();
  options.environment = {{"QUORVEL_COM1", "pty:" + (links.Path() / "com1").string()},
                         {"QUORVEL_COM2", "listen:" + std::to_string(port)}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("O");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      << app.Dump();
  app.Type("capture.txt");
  app.Press(Key::Enter);
  EnterCommandLine(
      app, "ls -l /proc/self/fd/ >fds.txt; grep -E 'Sig(Ign|Blk)' /proc/self/status >sigs.txt");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
      << app.Dump();
  std::istringstream listing(ReadFile(app.WorkDir() / "fds.txt"));
  std::set<int> streams;
  int lines = 0;
  for (std::string line; std::getline(listing, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;  // the total
    ++lines;
    const std::string target = line.substr(arrow + 4);
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    if (fd <= 2) {
      streams.insert(fd);
    } else {
      EXPECT_EQ(target.rfind("/proc/", 0), 0u) << "inherited: " << line;
    }
  }
  EXPECT_EQ(streams, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(lines, 4) << ReadFile(app.WorkDir() / "fds.txt");
  EXPECT_EQ(ReadFile(app.WorkDir() / "sigs.txt"),
            "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  app.Type(" ");
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

}  // namespace
}  // namespace quorvel::e2e
