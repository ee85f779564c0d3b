// The real program in a pseudo-terminal, its screen read back through a terminal emulator
// (libvterm) the way a person at an xterm sees it, its keys typed as an xterm sends them.
//
// Synchronisation never sleeps: WaitIdle returns when the program has drawn everything it is
// going to draw for what it was given (every thread blocked, no input left unread, no output
// left unread on our side, at looks a frame time apart between which none of its threads ran),
// WaitUntil is for events that come on their own time (a delay running out). Each wait has a
// deadline, and a wait that runs out throws a HarnessError that carries a dump of the screen.
// The idle check watches the program's own threads; a child process the program runs (a
// shell) is not watched.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace quorvel::e2e {

using std::chrono::milliseconds;

// Generous, so that a sanitizer build on a loaded two-core machine passes; the normal path
// returns in a millisecond or two.
constexpr milliseconds kDefaultDeadline{10'000};

class HarnessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One character cell as the terminal shows it, in PC terms: DOS colours 0..15 for the text,
// 0..7 for the background (8..15 when the program used a bright background). -1 is the
// terminal's default colour, which the program never meant to leave in place.
struct ScreenCell {
  char32_t glyph = U' ';
  int fg = -1;
  int bg = -1;
  bool blink = false;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};
std::ostream& operator<<(std::ostream& out, const ScreenCell& cell);

struct CursorPosition {
  int column = 1;  // 1-based
  int row = 1;
  bool visible = true;
};

enum class Key {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Escape,
  Enter,
  Tab,
  Backspace,
};

enum class Modifier { None = 0, Shift = 1, Alt = 2, Ctrl = 4 };

// The emulated terminal: a libvterm screen with the alternate screen enabled.
class Screen {
 public:
  // output receives what the terminal sends (keys, answers to queries).
  Screen(int rows, int columns, std::function<void(const char*, std::size_t)> output);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void Feed(const char* bytes, std::size_t size);
  void Press(Key key, Modifier modifier = Modifier::None);
  void Unichar(char32_t c, Modifier modifier = Modifier::None);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // Columns and rows are 1-based, as the program counts them. Text is UTF-8, a blank cell
  // reads as a space.
  std::string Text(int row) const;
  std::string Text(int column, int row, int length) const;
  ScreenCell Cell(int column, int row) const;
  // True when some row contains the text.
  bool Shows(std::string_view text) const;
  CursorPosition Cursor() const;
  bool AltScreen() const { return altScreen_; }
  bool AltScreenEverUsed() const { return altScreenEverUsed_; }
  int Bells() const { return bells_; }
  // Every row, then each row's runs of equal colours, the cursor and the screen in use.
  std::string Dump() const;

 private:
  static int OnTermProp(int prop, void* value, void* user);
  static int OnBell(void* user);

  int rows_;
  int columns_;
  std::function<void(const char*, std::size_t)> output_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  bool altScreen_ = false;
  bool altScreenEverUsed_ = false;
  bool cursorVisible_ = true;
  int bells_ = 0;
};

// How the program ended, or that it has not.
struct ExitStatus {
  enum class Kind { Running, Exited, Signalled };
  Kind kind = Kind::Running;
  int value = 0;  // the exit status or the signal

  static ExitStatus Code(int status) { return {Kind::Exited, status}; }
  static ExitStatus Signal(int signalNumber) { return {Kind::Signalled, signalNumber}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct AppOptions {
  std::vector<std::string> arguments;
  // On top of the base environment (PATH, HOME, SHELL=/bin/sh, TERM=xterm-256color,
  // LC_ALL=C.UTF-8 and the sanitizers' options): a value sets a variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Files written into the working directory before the program starts: relative path,
  // content.
  std::vector<std::pair<std::string, std::string>> files;
  int columns = 80;
  int rows = 25;
  std::string program;  // empty: the binary this build made
};

class AppUnderTest {
 public:
  // Starts the program; it may still be drawing when this returns.
  explicit AppUnderTest(AppOptions options = {});
  // Kills what is still running, reaps it and removes the private directories.
  ~AppUnderTest();
  AppUnderTest(const AppUnderTest&) = delete;
  AppUnderTest& operator=(const AppUnderTest&) = delete;

  const e2e::Screen& Screen() const { return screen_; }
  std::string Dump() const;

  // Keys as an xterm sends them for the current keypad and cursor-key modes.
  void Press(Key key, Modifier modifier = Modifier::None);
  // Each character as the terminal sends it for that key.
  void Type(std::string_view text);
  // Bytes as they stand (control characters, broken sequences).
  void SendBytes(std::string_view bytes);
  void Signal(int signalNumber);

  // Until the program has taken all input and drawn all it is going to draw; when it ends
  // meanwhile, until its last output has been read. Throws HarnessError at the deadline.
  void WaitIdle(milliseconds deadline = kDefaultDeadline);
  // Until the predicate holds on a settled screen; false when it did not before the timeout
  // or the program ended.
  bool WaitUntil(const std::function<bool(const e2e::Screen&)>& predicate,
                 milliseconds timeout = kDefaultDeadline);
  // The end of the program (reaped, its last output read), or Running at the timeout.
  ExitStatus WaitExit(milliseconds timeout = kDefaultDeadline);
  bool Running();
  pid_t Pid() const { return pid_; }

  // Reads the program's output for the given time (benchmarks keep it drained this way).
  void Pump(milliseconds duration);
  // Reads what the program wrote, waiting up to the given time for the first byte; true when
  // anything came (benchmarks that time a frame look at the screen after each read).
  bool ReadOutput(std::chrono::microseconds wait);
  // When the last read that brought output returned: the moment the screen became what a
  // settled screen shows, without the quiet spell that proves it settled.
  std::chrono::steady_clock::time_point LastOutputAt() const { return lastOutputAt_; }

  // The terminal's modes as they were before the program started, and as they are now (as
  // they were at its end once it has ended).
  const termios& TermiosBefore() const { return termiosBefore_; }
  termios TermiosNow() const;
  // Everything the program wrote to its terminal.
  const std::string& Output() const { return output_; }
  const std::filesystem::path& WorkDir() const { return workDir_; }
  const std::filesystem::path& HomeDir() const { return homeDir_; }

 private:
  void WriteToProgram(const char* bytes, std::size_t size);
  void CheckWritten();
  bool Reap(bool block);
  void DrainAfterExit(std::chrono::steady_clock::time_point deadline);
  // Every thread of the program blocked, no input left for it; ranNs is the time its threads
  // have run, which tells two looks apart that found it blocked but saw it run in between.
  bool ProgramIdle(std::string* why, std::uint64_t* ranNs);
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path baseDir_;
  std::filesystem::path workDir_;
  std::filesystem::path homeDir_;
  int master_ = -1;
  int slave_ = -1;  // our own descriptor of the program's terminal, for FIONREAD
  std::unique_ptr<testing::ChildProcess> child_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  termios termiosBefore_{};
  termios termiosAtExit_{};
  std::string output_;
  std::chrono::steady_clock::time_point lastOutputAt_{};
  std::string writeError_;
  // Input written but not yet seen read by the program: the count and its read-counter then.
  std::uint64_t inputPending_ = 0;
  std::uint64_t readCharsMark_ = 0;
  std::chrono::steady_clock::time_point inputPendingSince_{};
  e2e::Screen screen_;
};

// Every thread of the process sleeps in a wait (a read, poll or select, a futex, a sleep), and
// none has been woken without having run since; why says which does not, ranNs is the time
// the threads have run so far.
bool ProcessSleeps(pid_t pid, std::string* why = nullptr, std::uint64_t* ranNs = nullptr);

// The terminal's modes in a line, for failure messages.
std::string DescribeTermios(const termios& modes);

}  // namespace quorvel::e2e
