// The scrollback of the real program: 300 lines from a pty peer, in plain terminal mode and
// in ANSI emulation with a colour for each line; Ctrl-] PgUp shows the lines that scrolled
// off in their colours, a search finds a line, and what the line brings while the view is
// up lands on the live screen and in the save file, there when the view closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

constexpr int kLines = 300;
constexpr int kBlue = 1;  // the program's text colour
constexpr int kGrey = 7;  // its main background
// ANSI's colours 1..6 (SGR 31..36) as the PC numbers them.
constexpr int kAnsiToDos[] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Trimmed(const Screen& screen, int row) {
  std::string text = screen.Text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string LineText(int n) {
  return "line " + std::to_string(n);
}

struct Case {
  const char* name;
  const char* emulationFile;  // null: plain terminal mode
};

class ScrollbackE2e : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    AppOptions options;
    options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath_.string());
    options.environment.emplace_back("QUORVEL_COM2", "none");
    app_ = std::make_unique<AppUnderTest>(std::move(options));
    ASSERT_TRUE(app_->WaitUntil(MenuShown)) << app_->Dump();
    remote_ = RemoteEnd::OpenPty(linkPath_);
  }

  bool Emulation() const { return GetParam().emulationFile != nullptr; }

  // M, 3 and the file: emulation mode on, back at the menu.
  void LoadEmulation(const char* file) {
    app_->Type("M");
    ASSERT_TRUE(app_->WaitUntil([](const Screen& s) { return s.Shows(" Enter your choice : "); }))
        << app_->Dump();
    app_->Type("3");
    ASSERT_TRUE(app_->WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
        << app_->Dump();
    app_->Type(file);
    app_->Press(Key::Enter);
    ASSERT_TRUE(app_->WaitUntil(MenuShown)) << app_->Dump();
  }

  void OpenSaveFile(const char* name) {
    app_->Type("O");
    ASSERT_TRUE(app_->WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
        << app_->Dump();
    app_->Type(name);
    app_->Press(Key::Enter);
    ASSERT_TRUE(app_->WaitUntil(MenuShown)) << app_->Dump();
  }

  // Line n in a colour of its own under emulation; the save file gets the text alone.
  std::string Sent(int n) const {
    const std::string colour =
        Emulation() ? "\x1b[" + std::to_string(31 + n % 6) + "m" : std::string();
    return colour + LineText(n) + "\r\n";
  }
  int Foreground(int n) const { return Emulation() ? kAnsiToDos[1 + n % 6] : kBlue; }
  int Background() const { return Emulation() ? 0 : kGrey; }

  TempDir linkDir_;
  const std::filesystem::path linkPath_ = linkDir_.Path() / "com1";
  std::unique_ptr<AppUnderTest> app_;
  RemoteEnd remote_;
};

TEST_P(ScrollbackE2e, PgUpShowsWhatScrolledOffASearchFindsALineAndTheLineStaysLive) {
  AppUnderTest& app = *app_;
  const Screen& screen = app.Screen();
  if (Emulation()) LoadEmulation(GetParam().emulationFile);
  OpenSaveFile("capture.txt");
  app.Type("T");
  ASSERT_TRUE(app.WaitUntil([&](const Screen& s) {
    return Emulation() ? Trimmed(s, 1).empty() : TerminalShown(s);
  })) << app.Dump();

  std::string captured;
  std::string lines;
  for (int n = 1; n <= kLines; ++n) {
    lines += Sent(n);
    captured += LineText(n) + "\r\n";
  }
  remote_.Send(app, lines);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Trimmed(s, 24) == LineText(kLines); }))
      << app.Dump();

  // A page above the live screen: lines 254..277, scrolled off long ago, in their colours.
  app.SendBytes("\x1d");
  app.Press(Key::PageUp);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Trimmed(s, 1) == LineText(254); }))
      << app.Dump();
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    const int n = 253 + row;
    EXPECT_EQ(Trimmed(screen, row), LineText(n)) << app.Dump();
    EXPECT_EQ(screen.Cell(1, row).fg, Foreground(n));
    EXPECT_EQ(screen.Cell(1, row).bg, Background());
  }
  EXPECT_EQ(screen.Text(1, 25, 15), " Scrollback 254") << app.Dump();

  // A search backward finds the line and puts it at the top, the match reversed.
  app.Type("/line 42");
  app.WaitIdle();
  EXPECT_EQ(screen.Text(1, 25, 24), " Find backward: line 42 ") << app.Dump();
  app.Press(Key::Enter);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Trimmed(s, 1) == LineText(42); }))
      << app.Dump();
  EXPECT_EQ(screen.Cell(1, 1).fg, Background());
  EXPECT_EQ(screen.Cell(1, 1).bg, Foreground(42) & 7);
  EXPECT_EQ(screen.Cell(7, 1).bg, Foreground(42) & 7);
  EXPECT_EQ(screen.Cell(1, 2).fg, Foreground(43)) << "only the match is reversed";
  EXPECT_EQ(Trimmed(screen, 2), LineText(43));

  // The far end goes on meanwhile: the view stays where it is and says how much came.
  std::string away;
  for (int n = 1; n <= 30; ++n)
    away += "away " + std::to_string(n) + "\r\n";
  remote_.Send(app, away);
  const std::string mark = "live +" + std::to_string(away.size()) + " bytes";
  ASSERT_TRUE(app.WaitUntil([&](const Screen& s) {
    return s.Text(25).find(mark) != std::string::npos;
  })) << app.Dump();
  EXPECT_EQ(Trimmed(screen, 1), LineText(42)) << app.Dump();

  // Esc: the live screen as it is now, with what came while the view was up.
  app.Press(Key::Escape);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Trimmed(s, 24) == "away 30"; }))
      << app.Dump();
  if (Emulation())
    EXPECT_EQ(Trimmed(screen, 1), "away 7") << app.Dump();
  else
    EXPECT_TRUE(TerminalShown(screen)) << app.Dump();
  EXPECT_EQ(Trimmed(screen, 2), "away 8") << app.Dump();
  EXPECT_EQ(screen.Cursor().row, 25);

  // The save file holds every line: it is written out once the program has caught up.
  EXPECT_EQ(ReadFile(app.WorkDir() / "capture.txt"), captured + away);
}

// On a terminal of 24 rows the program leaves one row out at every frame; the view's status
// line is never the one.
TEST(ScrollbackOn24Rows, TheViewsStatusLineStaysInSight) {
  TempDir linkDir;
  const std::filesystem::path linkPath = linkDir.Path() / "com1";
  AppOptions options;
  options.rows = 24;
  options.environment.emplace_back("QUORVEL_COM1", "pty:" + linkPath.string());
  options.environment.emplace_back("QUORVEL_COM2", "none");
  options.arguments = {"-t"};
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil(TerminalShown)) << app.Dump();
  RemoteEnd remote = RemoteEnd::OpenPty(linkPath);
  std::string lines;
  for (int n = 1; n <= 100; ++n)
    lines += LineText(n) + "\r\n";
  remote.Send(app, lines);
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return Trimmed(s, 23) == LineText(100); }))
      << app.Dump();
  struct Step {
    const char* name;
    std::string keys;
    std::string lastRowAbove;  // the row above the status line
  };
  const Step steps[] = {
      {"at the end: the live screen's empty last row is left out", "\x1dS", LineText(100)},
      {"a page up: the view's first row is left out", "PgUp", LineText(77)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.keys == "PgUp")
      app.Press(Key::PageUp);
    else
      app.SendBytes(step.keys);
    ASSERT_TRUE(app.WaitUntil([&](const Screen& s) {
      return s.Text(1, 24, 11) == " Scrollback" && Trimmed(s, 23) == step.lastRowAbove;
    })) << app.Dump();
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& c) {
  return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Modes, ScrollbackE2e,
                         ::testing::Values(Case{"Plain", nullptr}, Case{"Ansi", "ansi.emu"}),
                         CaseName);

}  // namespace
}  // namespace quorvel::e2e
