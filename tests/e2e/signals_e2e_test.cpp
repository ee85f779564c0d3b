// The program's table of signals, as the README gives it: what each signal does at the menu
// and while a command run with U has the terminal. Every runtime the program may have must
// pass it: an ending signal ends the program the ordinary way (status 128 + N, the terminal
// restored, the pty link removed), a crash signal after the same clean-up by the signal's
// own default action, an ignored one changes nothing, and the INT and QUIT of the terminal's
// keys while a command runs are the command's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "screens.h"
#include "support/temp_dir.h"
#include "terminal_restored.h"

namespace quorvel::e2e {
namespace {

namespace fs = std::filesystem;

enum class When {
  kAtMenu,
  kDuringCommand,     // sent by another process while a command runs
  kKeyDuringCommand,  // typed at the terminal while a command runs
  kAfterCommand,      // while "Any key to continue" waits after the command
};
enum class Outcome { kEnds, kCrashes, kGoesOn };

struct SignalCase {
  int number;
  When when;
  Outcome outcome;
};

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& info) {
  const SignalCase& c = info.param;
  const char* name = sigabbrev_np(c.number);
  std::string text = name ? name : "RT" + std::to_string(c.number - SIGRTMIN);
  switch (c.when) {
    case When::kAtMenu:
      return text + "AtTheMenu";
    case When::kDuringCommand:
      return text + "DuringACommand";
    case When::kKeyDuringCommand:
      return text + "KeyDuringACommand";
    case When::kAfterCommand:
      return text + "AfterACommand";
  }
  return text;
}

std::vector<SignalCase> Table() {
  std::vector<SignalCase> table;
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGPOLL, SIGPWR, SIGSTKFLT, SIGTRAP, SIGRTMIN, SIGRTMAX})
    table.push_back({number, When::kAtMenu, Outcome::kEnds});
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS})
    table.push_back({number, When::kAtMenu, Outcome::kCrashes});
  // A failed write says the same (PIPE, XFSZ); a new size or a continue only redraws; the
  // others' default is to be ignored.
  for (int number : {SIGPIPE, SIGXFSZ, SIGWINCH, SIGCONT, SIGCHLD, SIGURG})
    table.push_back({number, When::kAtMenu, Outcome::kGoesOn});
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1})
    table.push_back({number, When::kDuringCommand, Outcome::kEnds});
  for (int number : {SIGINT, SIGQUIT})
    table.push_back({number, When::kKeyDuringCommand, Outcome::kGoesOn});
  table.push_back({SIGTERM, When::kAfterCommand, Outcome::kEnds});
  return table;
}

// Whether a child of the process runs the program of that name.
bool ChildRuns(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t open = stat.find(" (");
    const std::size_t close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent &&
        stat.substr(open + 2, close - open - 2) == name)
      return true;
  }
  return false;
}

class SignalTable : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTable, DoesWhatTheReadmeSays) {
  const SignalCase& c = GetParam();
  const testing::TempDir links;
  const fs::path link = links.Path() / "com1";
  AppOptions options;
  options.environment = {{"QUORVEL_COM1", "pty:" + link.string()}, {"QUORVEL_COM2", "none"}};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  ASSERT_TRUE(fs::is_symlink(link));

  const bool commandRuns = c.when != When::kAtMenu;
  if (commandRuns) {
    app.Type("U");
    ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Enter Command Line"); }))
        << app.Dump();
    // The key's command outlasts the test unless the key's signal ends it; it is the
    // program's child itself, so that no shell between them can hold the signal back.
    const bool byKey = c.when == When::kKeyDuringCommand;
    app.Type(byKey                           ? "exec sleep 60"
             : c.when == When::kAfterCommand ? "touch started ended"
                                             : "touch started; sleep 1; touch ended");
    app.Press(Key::Enter);
    // Not WaitUntil: a program whose command runs need not be idle.
    auto started = [&] {
      return byKey ? ChildRuns(app.Pid(), "sleep") : fs::exists(app.WorkDir() / "started");
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started() && std::chrono::steady_clock::now() < deadline)
      app.Pump(std::chrono::milliseconds(10));
    ASSERT_TRUE(started()) << app.Dump();
    if (c.when == When::kAfterCommand) {
      ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
          << app.Dump();
    }
  }

  if (c.when == When::kKeyDuringCommand)
    app.SendBytes(c.number == SIGINT ? "\x03" : "\x1c");  // the terminal's INTR and QUIT keys
  else
    app.Signal(c.number);

  switch (c.outcome) {
    case Outcome::kEnds:
      EXPECT_EQ(app.WaitExit(), ExitStatus::Code(128 + c.number)) << app.Dump();
      if (commandRuns) {
        EXPECT_TRUE(fs::exists(app.WorkDir() / "ended")) << "the command was let finish";
      }
      break;
    case Outcome::kCrashes:
      EXPECT_EQ(app.WaitExit(), ExitStatus::Signal(c.number)) << app.Dump();
      break;
    case Outcome::kGoesOn:
      if (commandRuns) {
        ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
            << app.Dump();
        EXPECT_FALSE(fs::exists(app.WorkDir() / "ended")) << "the key did not end the command";
        app.Type(" ");
      }
      ASSERT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
      ASSERT_TRUE(app.Running());
      app.Type("N");
      EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
      break;
  }
  ExpectTerminalRestored(app);
  EXPECT_FALSE(fs::is_symlink(link)) << "the pty link is left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTable, ::testing::ValuesIn(Table()), CaseName);

}  // namespace
}  // namespace quorvel::e2e
