/*
 * Runs a program on a pseudo-terminal of its own and plays the terminal for it, so that a test can
 * press keys, wait for the program to settle and examine the screen cell by cell in DOS colours.
 * What the program writes is read from the pty master into output_ and fed to libvterm, which
 * keeps the screen; keys go the other way, encoded by libvterm and handed by its output callback
 * to WriteToProgram. The waiting methods pump that output while they watch the program through
 * /proc, since nothing in the program reports that it is idle. The first successful Reap ends
 * this: it keeps the exit status and the terminal modes, after which DrainAfterExit collects the
 * last output.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Checks in a row that must find the program idle, and the pause between them: the kernel
// hands pty bytes over through a work queue, so one look can come too early.
constexpr int kIdleChecksInARow = 2;
// Also the time ReadOutput waits for output before each look. At 200 microseconds a settled wait
// takes many looks, so the 30 ms minimum below decides its length, not the count of two.
constexpr std::chrono::microseconds kIdleCheckPause{200};
// How long the program must look idle, at the least: a frame time (20 ms) and a margin for a
// loaded machine, since a program that drew a frame less than that ago still owes the next
// when it has written more.
constexpr std::chrono::microseconds kIdleAtLeast{30000};
// Input the program has not been seen to read while everything else looks idle: someone else
// (a child process) may be reading it; after this long it no longer holds the wait up.
constexpr milliseconds kUnreadInputGrace{100};

// DOS colour number -> xterm colour index for 0..7; the mapping is its own inverse.
constexpr std::array<int, 8> kDosXterm = {0, 4, 2, 6, 1, 5, 3, 7};

// Encodes one code point as one to four bytes. U+2550, the double line, takes the three-byte
// branch: 0xE0 | 0x2, 0x80 | 0x15 and 0x80 | 0x10 give E2 95 90.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Reads errno, so it has to be called directly after the call that failed, before another one can
// change it.
std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Reads to the end of the stream because files under /proc report no useful size. A file that
// cannot be opened gives an empty string, which the callers count on when a thread or process
// vanishes between two looks.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A thread blocked in one of these waits for something from outside: input, a timer, another
// thread of its own.
bool IsWaitingSyscall(long number) {
  // A blocked write is not in the list: a program stuck writing to a full terminal still has
  // output to deliver and must count as busy. The calls under #ifdef do not exist on every
  // architecture; arm64, for one, has no poll or select.
  switch (number) {
    case SYS_read:
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
    case SYS_futex:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
    case SYS_rt_sigtimedwait:
    case SYS_rt_sigsuspend:
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
#ifdef SYS_pause
    case SYS_pause:
#endif
      return true;
    default:
      return false;
  }
}

// Gives a DOS colour from 0 to 15, or -1 for the terminal's default colour and for one outside the
// first sixteen palette entries, so a test can tell "not set" from black.
int ToDosColour(const VTermColor& colour, const VTermState* state, bool bold, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  int index = -1;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    index = colour.indexed.idx;
  } else {
    // A colour given as RGB is matched against the palette exactly; the first equal entry wins,
    // and a shade between two entries stays at -1.
    for (int i = 0; i < 16 && index < 0; ++i) {
      VTermColor entry;
      vterm_state_get_palette_color(state, i, &entry);
      if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
          entry.rgb.blue == colour.rgb.blue)
        index = i;
    }
  }
  if (index < 0 || index > 15) return -1;
  // The low three bits are remapped and the bright half is carried over: xterm 4 (blue) becomes
  // DOS 1, xterm 12 becomes 1 + 8 = 9.
  int dos = kDosXterm[index & 7] + (index >= 8 ? 8 : 0);
  // Bold brightens only the eight dark colours: bold xterm 3 gives 6 + 8 = 14. Without the index
  // test a bright colour would get 8 twice and leave the DOS range.
  if (foreground && bold && index < 8) dos += 8;
  return dos;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ScreenCell& cell) {
  out << "{'" << Utf8(cell.glyph) << "' fg " << cell.fg << " bg " << cell.bg
      << (cell.blink ? " blink" : "") << "}";
  return out;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::Running:
      return out << "still running";
    case ExitStatus::Kind::Exited:
      return out << "exit status " << status.value;
    case ExitStatus::Kind::Signalled:
      return out << "killed by signal " << status.value << " (" << strsignal(status.value) << ")";
  }
  return out;
}

std::string DescribeTermios(const termios& modes) {
  char text[160];
  std::snprintf(text, sizeof text,
                "iflag %#o oflag %#o cflag %#o lflag %#o (ICANON %d ECHO %d ISIG %d ICRNL %d "
                "OPOST %d) VMIN %d VTIME %d",
                modes.c_iflag, modes.c_oflag, modes.c_cflag, modes.c_lflag,
                (modes.c_lflag & ICANON) != 0, (modes.c_lflag & ECHO) != 0,
                (modes.c_lflag & ISIG) != 0, (modes.c_iflag & ICRNL) != 0,
                (modes.c_oflag & OPOST) != 0, modes.c_cc[VMIN], modes.c_cc[VTIME]);
  return text;
}

// ---- Screen ----

Screen::Screen(int rows, int columns, std::function<void(const char*, std::size_t)> output)
    : rows_(rows), columns_(columns), output_(std::move(output)) {
  // This order matters: without the reset the first input crashes libvterm 0.1.4, without
  // UTF-8 mode every glyph beyond ASCII arrives as bytes.
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // The entries go by position, and a null marks an event that is not followed. libvterm keeps the
  // pointer rather than a copy, so the table is static to outlive the constructor.
  static const VTermScreenCallbacks callbacks = {
      nullptr,
      nullptr,
      nullptr,
      [](VTermProp prop, VTermValue* value, void* user) {
        return OnTermProp(static_cast<int>(prop), value, user);
      },
      &Screen::OnBell,
      nullptr,
      nullptr,
      nullptr,
  };
  // Set before the reset so that the properties the reset reports, such as cursor visibility,
  // already reach OnTermProp. libvterm holds on to this object's address here and in the output
  // callback, so a Screen must stay where it was built.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
  // Called for encoded keys and also for libvterm's own answers to queries in the program's
  // output, so bytes can go back to the program in the middle of Feed.
  vterm_output_set_callback(
      vt_,
      [](const char* bytes, std::size_t size, void* user) {
        auto* self = static_cast<Screen*>(user);
        if (self->output_) self->output_(bytes, size);
      },
      this);
}

// Freeing the terminal also frees screen_ and state_, which belong to it.
Screen::~Screen() {
  vterm_free(vt_);
}

// altScreen_ follows the current state, while altScreenEverUsed_ stays set after the program has
// gone back to the normal screen, so a test can ask about it after the exit.
int Screen::OnTermProp(int prop, void* value, void* user) {
  auto* self = static_cast<Screen*>(user);
  auto* v = static_cast<VTermValue*>(value);
  if (prop == VTERM_PROP_ALTSCREEN) {
    self->altScreen_ = v->boolean != 0;
    if (self->altScreen_) self->altScreenEverUsed_ = true;
  } else if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursorVisible_ = v->boolean != 0;
  }
  return 1;
}

int Screen::OnBell(void* user) {
  ++static_cast<Screen*>(user)->bells_;
  return 1;
}

// A sequence or UTF-8 character may be cut in two by the end of a read buffer; libvterm keeps its
// parser state between calls and completes it with the next one.
void Screen::Feed(const char* bytes, std::size_t size) {
  vterm_input_write(vt_, bytes, size);
}

// Hands libvterm the key, not the bytes: which sequence goes out depends on the modes the program
// has set, such as application cursor keys.
void Screen::Press(Key key, Modifier modifier) {
  auto mod = static_cast<VTermModifier>(modifier);
  int k = static_cast<int>(key);
  // Relies on the function keys coming first in Key, counted from 0, so that F1 becomes
  // VTERM_KEY_FUNCTION(1).
  if (key <= Key::F10) {
    vterm_keyboard_key(vt_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + k)), mod);
    return;
  }
  static constexpr std::array<VTermKey, 14> kOthers = {
      VTERM_KEY_UP,     VTERM_KEY_DOWN,   VTERM_KEY_LEFT,     VTERM_KEY_RIGHT,     VTERM_KEY_HOME,
      VTERM_KEY_END,    VTERM_KEY_PAGEUP, VTERM_KEY_PAGEDOWN, VTERM_KEY_INS,       VTERM_KEY_DEL,
      VTERM_KEY_ESCAPE, VTERM_KEY_ENTER,  VTERM_KEY_TAB,      VTERM_KEY_BACKSPACE,
  };
  // The table follows the order of Key from Up on. A key inserted there without an entry here
  // would shift every later one to the wrong VTermKey.
  vterm_keyboard_key(vt_, kOthers[static_cast<std::size_t>(k - static_cast<int>(Key::Up))], mod);
}

void Screen::Unichar(char32_t c, Modifier modifier) {
  vterm_keyboard_unichar(vt_, static_cast<std::uint32_t>(c), static_cast<VTermModifier>(modifier));
}

// Columns and rows count from 1, as DOS programs count them, while libvterm counts from 0. A
// position off the screen gives a default cell instead of an error.
ScreenCell Screen::Cell(int column, int row) const {
  ScreenCell cell;
  if (column < 1 || column > columns_ || row < 1 || row > rows_) return cell;
  VTermScreenCell raw;
  if (!vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &raw)) return cell;
  // Zero is a cell never written and 0xFFFFFFFF the right half of a wide character; both read as a
  // space, so each column yields one glyph. Combining marks after the first code point are left
  // out.
  cell.glyph = raw.chars[0] == 0 || raw.chars[0] == 0xFFFFFFFFu ? U' ' : char32_t{raw.chars[0]};
  VTermColor fg = raw.fg;
  VTermColor bg = raw.bg;
  // Swapped before the conversion, so fg and bg are what the eye sees, and bold then brightens
  // whichever colour the glyph is drawn in.
  if (raw.attrs.reverse) std::swap(fg, bg);
  cell.fg = ToDosColour(fg, state_, raw.attrs.bold != 0, true);
  cell.bg = ToDosColour(bg, state_, false, false);
  cell.blink = raw.attrs.blink != 0;
  return cell;
}

// The length counts columns, not bytes: a box character is one column and three bytes of UTF-8.
// The text is cut at the right edge, so ten columns from column 78 of 80 give three.
std::string Screen::Text(int column, int row, int length) const {
  std::string text;
  for (int c = column; c < column + length && c <= columns_; ++c)
    text += Utf8(Cell(c, row).glyph);
  return text;
}

std::string Screen::Text(int row) const {
  return Text(1, row, columns_);
}

// Looks at one row at a time; a text that wraps onto the next row is not found.
bool Screen::Shows(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row)
    if (Text(row).find(text) != std::string::npos) return true;
  return false;
}

CursorPosition Screen::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.col + 1, pos.row + 1, cursorVisible_};
}

std::string Screen::Dump() const {
  std::ostringstream out;
  out << "     ";
  // The tens digit stands over every tenth column, the units on the line below, so column 40 reads
  // 4 over 0.
  for (int c = 1; c <= columns_; ++c)
    out << (c % 10 == 0 ? static_cast<char>('0' + c / 10 % 10) : ' ');
  out << "\n     ";
  for (int c = 1; c <= columns_; ++c)
    out << static_cast<char>('0' + c % 10);
  out << "\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d |", row);
    out << number << Text(row) << "|\n";
  }
  out << "colours (columns: DOS fg/bg, * blink):\n";
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d ", row);
    out << number;
    int start = 1;
    ScreenCell first = Cell(1, row);
    // Joins neighbouring cells of equal colours into runs and goes one column past the edge to
    // close the last run. An 80-column row all in 1 on 7 prints as "1-80:1/7".
    for (int c = 2; c <= columns_ + 1; ++c) {
      ScreenCell cell = c <= columns_ ? Cell(c, row) : ScreenCell{};
      if (c <= columns_ && cell.fg == first.fg && cell.bg == first.bg && cell.blink == first.blink)
        continue;
      out << " " << start << "-" << c - 1 << ":" << first.fg << "/" << first.bg
          << (first.blink ? "*" : "");
      start = c;
      first = cell;
    }
    out << "\n";
  }
  CursorPosition cursor = Cursor();
  out << "cursor column " << cursor.column << " row " << cursor.row
      << (cursor.visible ? " visible" : " hidden") << "; "
      << (altScreen_ ? "alternate screen" : "normal screen") << "\n";
  return out.str();
}

// ---- AppUnderTest ----

AppUnderTest::AppUnderTest(AppOptions options)
    : screen_(options.rows, options.columns,
              [this](const char* bytes, std::size_t size) { WriteToProgram(bytes, size); }) {
  std::string program = options.program;
#ifdef QUORVEL_BINARY
  if (program.empty()) program = QUORVEL_BINARY;
#endif
  if (program.empty()) throw HarnessError("no program to start");

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real directory name from here on.
  if (!mkdtemp(pattern.data())) throw HarnessError(ErrnoText("mkdtemp"));
  baseDir_ = pattern;
  workDir_ = baseDir_ / "work";
  homeDir_ = baseDir_ / "home";
  std::filesystem::create_directory(workDir_);
  std::filesystem::create_directory(homeDir_);
  for (const auto& [name, content] : options.files) {
    std::filesystem::create_directories((workDir_ / name).parent_path());
    std::ofstream file(workDir_ / name, std::ios::binary);
    file << content;
    if (!file) throw HarnessError("cannot write " + (workDir_ / name).string());
  }

  // Everything the child needs is made before the fork.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // A later value replaces an earlier one of the same name, so the caller's entries, applied last,
  // override the defaults. An entry without a value drops out when the strings are built, which is
  // how a test unsets a variable. Apart from PATH and the sanitizer options, nothing is taken from
  // the environment of the test run.
  auto set = [&](const std::string& name, std::optional<std::string> value) {
    for (auto& entry : environment)
      if (entry.first == name) {
        entry.second = std::move(value);
        return;
      }
    environment.emplace_back(name, std::move(value));
  };
  const char* path = std::getenv("PATH");
  set("PATH", path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  set("HOME", homeDir_.string());
  set("SHELL", "/bin/sh");
  set("TERM", "xterm-256color");
  set("LC_ALL", "C.UTF-8");
  set("TMPDIR", baseDir_.string());
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) set(name, value);
  for (auto& [name, value] : options.environment)
    set(name, value);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment)
    if (value) envStrings.push_back(name + "=" + *value);
  std::vector<std::string> argStrings{program};
  for (const auto& a : options.arguments)
    argStrings.push_back(a);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // Our copy of the slave side stays open while the program runs: ProgramIdle asks it for unread
  // input, and the master does not report the other side gone too early. DrainAfterExit closes it.
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw HarnessError(ErrnoText("openpty"));
  // Without close-on-exec the program would inherit the master of its own terminal and keep it
  // open after we close ours.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // The read loops end on EAGAIN, and WriteToProgram must be able to turn to reading when the pty
  // is full, so the master must not block.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Taken before the program starts, as the state its modes at exit can be compared with.
  tcgetattr(slave_, &termiosBefore_);
  termiosAtExit_ = termiosBefore_;

  // Its own session with the pty as controlling terminal, default signals.
  testing::ChildOptions child;
  child.argv = std::move(argStrings);
  child.environment = std::move(envStrings);
  child.directory = workDir_;
  child.terminal = slave_;
  child_ = std::make_unique<testing::ChildProcess>(std::move(child));
  pid_ = child_->Pid();
}

AppUnderTest::~AppUnderTest() {
  if (pid_ > 0 && !reaped_) {
    // A negative pid addresses the group the program leads in its own session; the second kill
    // reaches the program even if that group cannot be found. The blocking Reap leaves no zombie
    // and lets the program end before its directory is removed.
    kill(-pid_, SIGKILL);  // its process group: the program and anything it started
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  std::error_code ignored;
  if (!baseDir_.empty()) std::filesystem::remove_all(baseDir_, ignored);
}

std::string AppUnderTest::Dump() const {
  std::string text = screen_.Dump();
  if (reaped_) {
    std::ostringstream out;
    if (WIFEXITED(waitStatus_))
      out << ExitStatus::Code(WEXITSTATUS(waitStatus_));
    else if (WIFSIGNALED(waitStatus_))
      out << ExitStatus::Signal(WTERMSIG(waitStatus_));
    text += "program ended: " + out.str() + "\n";
  }
  return text;
}

void AppUnderTest::Fail(const std::string& what) const {
  throw HarnessError(what + "\n" + Dump());
}

void AppUnderTest::WriteToProgram(const char* bytes, std::size_t size) {
  if (reaped_ || master_ < 0) return;
  // Notes how much the program had read before this input. Further input sent while some is
  // pending keeps the mark and adds to the count: 5 bytes and then 3 mean rchar has to grow by 8
  // before ProgramIdle takes them as read.
  if (inputPending_ == 0) {
    std::string io = ReadSmallFile("/proc/" + std::to_string(pid_) + "/io");
    std::size_t at = io.find("rchar:");
    readCharsMark_ = at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 6, nullptr, 10);
    inputPendingSince_ = Clock::now();
  }
  inputPending_ += size;
  Clock::time_point deadline = Clock::now() + kDefaultDeadline;
  while (size > 0) {
    ssize_t n = write(master_, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // This runs inside libvterm's output callback: the error is raised once it has returned.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      writeError_ = ErrnoText("write to the program");
      return;
    }
    if (Clock::now() > deadline) {
      writeError_ = "the program takes no input";
      return;
    }
    // The program may be blocked writing to us: keep its output flowing meanwhile.
    ReadOutput(std::chrono::microseconds(1000));
  }
}

void AppUnderTest::CheckWritten() {
  if (writeError_.empty()) return;
  std::string error;
  // Cleared before Fail throws, so one failed write is reported once and not again by the next
  // key.
  std::swap(error, writeError_);
  Fail(error);
}

void AppUnderTest::Press(Key key, Modifier modifier) {
  screen_.Press(key, modifier);
  CheckWritten();
}

void AppUnderTest::Type(std::string_view text) {
  // UTF-8 to code points; the menu tests type ASCII, but a terminal sends any character.
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = byte;
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte. For C3 A9 extra is 1, C3 & 0x1F is 3, and the loop
    // makes (3 << 6) | 0x29 = E9. A text ending inside a character stops there.
    if (extra) c = byte & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    screen_.Unichar(c);
    CheckWritten();
  }
}

// Goes past libvterm, so the bytes arrive exactly as given, whatever keyboard modes the program
// has set.
void AppUnderTest::SendBytes(std::string_view bytes) {
  WriteToProgram(bytes.data(), bytes.size());
  CheckWritten();
}

void AppUnderTest::Signal(int signalNumber) {
  // Once reaped, the pid may belong to another process, so nothing is sent to it.
  if (pid_ > 0 && !reaped_) kill(pid_, signalNumber);
}

// Waits up to the given time for the first bytes, then takes everything there is. The result tells
// whether anything came, which WaitIdle uses to start its count again.
bool AppUnderTest::ReadOutput(std::chrono::microseconds wait) {
  pollfd fd{master_, POLLIN, 0};
  timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
  // tv_nsec must stay below a second, so longer waits are split: 2,500,000 microseconds become 2 s
  // and 500,000,000 ns.
  if (wait.count() >= 1'000'000) {
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
    timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000 * 1000);
  }
  if (ppoll(&fd, 1, &timeout, nullptr) <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
    return false;
  bool any = false;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: all read; EIO: the other side is gone
    any = true;
    output_.append(buffer, static_cast<std::size_t>(n));
    screen_.Feed(buffer, static_cast<std::size_t>(n));
  }
  if (any) lastOutputAt_ = Clock::now();
  return any;
}

// Returns true once the program has ended, and from then on without asking again. Every waiting
// method calls it, so whichever comes first records the end for all of them.
bool AppUnderTest::Reap(bool block) {
  if (reaped_) return true;
  if (!child_ || !child_->Reap(block)) return false;
  reaped_ = true;
  waitStatus_ = child_->RawStatus();
  // What the program left its terminal in; read before our side of it goes.
  if (tcgetattr(master_, &termiosAtExit_) != 0) termiosAtExit_ = termios{};
  // Nobody is left to read this input, so it must not count as on its way.
  inputPending_ = 0;
  return true;
}

void AppUnderTest::DrainAfterExit(Clock::time_point deadline) {
  // With the program gone and our descriptor of its terminal closed, the master reads the
  // rest of the output and then EIO.
  if (slave_ >= 0) {
    close(slave_);
    slave_ = -1;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
      screen_.Feed(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return;
    // Something the program started may still hold the terminal.
    if (Clock::now() > deadline) return;
    pollfd fd{master_, POLLIN, 0};
    poll(&fd, 1, 10);
  }
}

// Looks at each thread in turn and stops at the first that is not blocked in one of the listed
// calls. The sum in ranNs is complete only when the result is true.
bool ProcessSleeps(pid_t pid, std::string* why, std::uint64_t* ranNs) {
  if (ranNs) *ranNs = 0;
  const std::string proc = "/proc/" + std::to_string(pid);
  DIR* tasks = opendir((proc + "/task").c_str());
  if (!tasks) return false;
  bool asleep = true;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::string syscallText = ReadSmallFile(proc + "/task/" + entry->d_name + "/syscall");
    char* end = nullptr;
    long number = std::strtol(syscallText.c_str(), &end, 10);
    // The file starts with the call's number, or says "running", which strtol cannot parse. An
    // empty text from a vanished thread and the -1 of one blocked outside a system call count as
    // awake too.
    if (end == syscallText.c_str() || !IsWaitingSyscall(number)) {
      if (why) {
        std::string state = syscallText.substr(0, syscallText.find(' '));
        if (!state.empty() && state.back() == '\n') state.pop_back();
        *why = "thread " + std::string(entry->d_name) + " is " +
               (state == "running" ? std::string("running") : "in system call " + state);
      }
      asleep = false;
      break;
    }
    // A thread woken (by another of its own, say) but not yet run still shows the system call
    // it slept in; its state is then R, not S.
    const std::string stat = ReadSmallFile(proc + "/task/" + entry->d_name + "/stat");
    // The thread's name stands in parentheses and may itself contain spaces and parentheses, so
    // the search is from the right: in "12 (a) b) S 1" the last ") " leads to the S.
    const std::size_t paren = stat.rfind(") ");
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'S') {
      if (why) *why = "thread " + std::string(entry->d_name) + " is about to run";
      asleep = false;
      break;
    }
    // The time the thread has run, in nanoseconds: the first of schedstat's figures.
    if (ranNs) {
      const std::string schedstat = ReadSmallFile(proc + "/task/" + entry->d_name + "/schedstat");
      *ranNs += std::strtoull(schedstat.c_str(), nullptr, 10);
    }
  }
  closedir(tasks);
  return asleep;
}

bool AppUnderTest::ProgramIdle(std::string* why, std::uint64_t* ranNs) {
  *ranNs = 0;
  int unread = 0;
  // Bytes the terminal already holds for the program but no read has fetched. This comes first
  // because a program about to be woken by them can still look asleep.
  if (ioctl(slave_, FIONREAD, &unread) == 0 && unread > 0) {
    if (why) *why = std::to_string(unread) + " bytes of input not yet read";
    return false;
  }
  if (!ProcessSleeps(pid_, why, ranNs)) return false;
  if (inputPending_ > 0) {
    std::string io = ReadSmallFile("/proc/" + std::to_string(pid_) + "/io");
    std::size_t at = io.find("rchar:");
    std::uint64_t readChars =
        at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 6, nullptr, 10);
    // With a mark of 1000 and 5 bytes pending, an rchar of 1005 settles it. Where the io file
    // gives no rchar, both figures are 0 and the grace period ends the wait instead.
    if (readChars - readCharsMark_ >= inputPending_ ||
        Clock::now() - inputPendingSince_ > kUnreadInputGrace) {
      inputPending_ = 0;
    } else {
      if (why) *why = "the input is still on its way to the program";
      return false;
    }
  }
  return true;
}

void AppUnderTest::WaitIdle(milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  int inARow = 0;
  Clock::time_point idleSince;
  std::uint64_t ranNsThen = 0;
  bool settled = false;
  std::string why;
  for (;;) {
    // A program that has ended counts as idle, with its last output on the screen.
    if (Reap(false)) {
      DrainAfterExit(end);
      return;
    }
    if (ReadOutput(kIdleCheckPause)) {
      inARow = 0;
      settled = false;
      continue;
    }
    // Only once the output was read after the look that found the program settled.
    if (settled) return;
    std::uint64_t ranNs = 0;
    if (ProgramIdle(&why, &ranNs)) {
      // Blocked at both looks but run in between (this process was not scheduled for a
      // while): what it did then may not have reached us, so the wait starts again.
      if (inARow > 0 && ranNs != ranNsThen) {
        inARow = 0;
        why = "the program ran between two looks";
      }
      // The first look of a row fixes the start time and the run time that later looks must match.
      // After a reset just above, this same look becomes the first of the new row.
      if (inARow++ == 0) {
        idleSince = Clock::now();
        ranNsThen = ranNs;
      }
      // Settled is not yet the end: the loop goes round once more, and only a ReadOutput that
      // finds nothing lets it return.
      settled = inARow >= kIdleChecksInARow && Clock::now() - idleSince >= kIdleAtLeast;
    } else {
      inARow = 0;
    }
    // Throws with the last reason and the screen, whereas WaitUntil only returns false when its
    // time is up.
    if (Clock::now() > end)
      Fail("the program did not settle within " + std::to_string(deadline.count()) + " ms: " + why);
  }
}

// The predicate is tried at least once, even with no time left. If the program ends meanwhile, the
// final screen decides at once. The settling wait has its own deadline and can throw from here.
bool AppUnderTest::WaitUntil(const std::function<bool(const e2e::Screen&)>& predicate,
                             milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    if (Reap(false)) {
      DrainAfterExit(end);
      return predicate(screen_);
    }
    ReadOutput(std::chrono::microseconds(1000));
    // A frame may be half drawn when the predicate first holds: judge the settled screen.
    if (predicate(screen_)) {
      WaitIdle();
      if (predicate(screen_)) return true;
    }
    if (Clock::now() > end) return false;
  }
}

ExitStatus AppUnderTest::WaitExit(milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  while (!Reap(false)) {
    if (Clock::now() > end) return {};
    // Output has to be drained while waiting, since a program blocked on a full terminal would
    // never reach its exit.
    ReadOutput(std::chrono::microseconds(2000));
  }
  DrainAfterExit(end);
  if (WIFEXITED(waitStatus_)) return ExitStatus::Code(WEXITSTATUS(waitStatus_));
  if (WIFSIGNALED(waitStatus_)) return ExitStatus::Signal(WTERMSIG(waitStatus_));
  return {};
}

bool AppUnderTest::Running() {
  // The look itself may discover the end and record the status, so this is not a plain getter.
  return !Reap(false);
}

void AppUnderTest::Pump(milliseconds duration) {
  // Keeps reading for the whole time, whether or not the program is idle, and stops early only
  // when it ends.
  const Clock::time_point end = Clock::now() + duration;
  while (Clock::now() < end && !Reap(false))
    ReadOutput(std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()));
}

termios AppUnderTest::TermiosNow() const {
  if (reaped_) return termiosAtExit_;
  termios modes{};
  tcgetattr(master_, &modes);  // a pty master reports its slave's modes
  return modes;
}

}  // namespace quorvel::e2e
