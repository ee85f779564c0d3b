#include "ui/curses_screen.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/cp437.h"
#include "pc/machine.h"
#include "ui/short_screen.h"
#include "ui/signals.h"

namespace quorvel::ui {
namespace {

constexpr int kRows = pc::kScreenRows;
constexpr int kColumns = pc::kScreenColumns;
// A terminal of one row less shows the screen less one row (short_screen.h).
constexpr int kLeastRows = kRows - 1;
constexpr int kCells = kRows * kColumns;
// Bit 5 of the CGA mode register: attribute bit 7 blinks; without it, it brightens the
// background.
constexpr std::uint8_t kCgaBlinkEnable = 0x20;
// DOS numbers its colours blue-green-red from the low bit, curses red-green-blue.
constexpr std::array<short, 8> kDosToCurses = {0, 4, 2, 6, 1, 5, 3, 7};

// What the terminal's restore needs in a signal handler, ready before anything can go wrong:
// the modes found at start, the modes the program runs in, and the byte strings that give
// back the normal screen or take it again. A signal handler can reach nothing but a
// process-wide object, so this is one (like the signal pipe's descriptor); nothing else of
// the program lives outside the objects main builds.
struct EmergencyState {
  std::atomic<bool> armed{false};  // curses has the terminal
  termios shellInput{};
  termios shellOutput{};
  bool outputModesKnown = false;
  termios programInput{};
  std::array<char, 512> restore{};
  std::size_t restoreLength = 0;
  std::array<char, 128> resume{};
  std::size_t resumeLength = 0;
};
EmergencyState emergency;

void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more can be done from where this is called
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

bool IsUtf8Codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The glyphs need a UTF-8 character type. Only LC_CTYPE is taken from the environment: the
// program's numbers, dates and sorting stay those of the C locale whatever the user's.
// A locale that is not UTF-8 (or not installed) gives way to C.UTF-8, unless the settings
// say the terminal cannot show UTF-8 (QUORVEL_ASCII).
bool ChooseUnicodeLocale(bool asciiDrawing) {
  std::setlocale(LC_CTYPE, "");
  if (asciiDrawing) return false;
  if (IsUtf8Codeset()) return true;
  for (const char* name : {"C.UTF-8", "C.utf8"})
    if (std::setlocale(LC_CTYPE, name) && IsUtf8Codeset()) return true;
  std::setlocale(LC_CTYPE, "");
  return false;
}

// The size as curses will see it: LINES and COLUMNS from the environment win over what the
// terminal reports. 0 where neither says.
void TerminalSize(int& rows, int& columns) {
  rows = 0;
  columns = 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  auto fromEnvironment = [](const char* name, int& value) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (*end == '\0' && number > 0 && number < 10000) value = static_cast<int>(number);
  };
  fromEnvironment("LINES", rows);
  fromEnvironment("COLUMNS", columns);
}

std::string TooSmall(int columns, int rows) {
  return "the terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
         "; QUORVEL needs at least " + std::to_string(kColumns) + " x " +
         std::to_string(kLeastRows);
}

// A terminfo string as bytes for write(): the padding marks ($<5>) are for tputs only.
std::string WithoutPadding(const char* capability) {
  std::string bytes;
  for (const char* p = capability; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      if (const char* close = std::strchr(p, '>')) {
        p = close;
        continue;
      }
    }
    bytes += *p;
  }
  return bytes;
}

std::string Capability(const char* name) {
  const char* value = tigetstr(name);
  if (!value || value == reinterpret_cast<const char*>(-1)) return {};
  return WithoutPadding(value);
}

template <std::size_t N>
void Store(const std::string& bytes, std::array<char, N>& into, std::size_t& length) {
  length = std::min(bytes.size(), N);
  std::memcpy(into.data(), bytes.data(), length);
}

short CursesColour(int dos) {
  return static_cast<short>(kDosToCurses[dos & 7] + (dos & 8));
}

// Without UTF-8: the terminal's line-drawing set where it has the shape (named by the VT100
// letters curses uses for it), else a plain character that comes close.
struct LineDrawing {
  std::string_view bytes;  // the CP437 bytes of that shape, single and double lines alike
  char vt100;
  char ascii;
};
constexpr LineDrawing kLineDrawing[] = {
    {"\xB3\xBA", 'x', '|'},
    {"\xC4\xCD", 'q', '-'},
    {"\xB4\xB5\xB6\xB9", 'u', '+'},
    {"\xBF\xB7\xB8\xBB", 'k', '+'},
    {"\xD9\xBC\xBD\xBE", 'j', '+'},
    {"\xC0\xC8\xD3\xD4", 'm', '+'},
    {"\xDA\xC9\xD5\xD6", 'l', '+'},
    {"\xC3\xC6\xC7\xCC", 't', '+'},
    {"\xC2\xCB\xD1\xD2", 'w', '+'},
    {"\xC1\xCA\xCF\xD0", 'v', '+'},
    {"\xC5\xCE\xD7\xD8", 'n', '+'},
    {"\xB0\xB1\xB2", 'a', '#'},
    {"\xDB\xDC\xDD\xDE\xDF\xFE", '0', '#'},
    {"\x18\x1E", '-', '^'},
    {"\x19\x1F", '.', 'v'},
    {"\x1A\x10", '+', '>'},
    {"\x1B\x11", ',', '<'},
    {"\x04", '`', '*'},
    {"\x07\xF9\xFA", '~', '.'},
    {"\xF8", 'f', 'o'},
    {"\xF1", 'g', '+'},
    {"\xF2", 'z', '>'},
    {"\xF3", 'y', '<'},
    {"\xE3", '{', 'p'},
    {"\x9C", '}', 'L'},
};
// The letters of 0x80..0xA7 without their accents.
constexpr std::string_view kPlainLetters = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao";

struct Fallback {
  const cchar_t* lineDrawing;
  char ascii;
};

Fallback AsciiFallback(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return {nullptr, static_cast<char>(byte)};
  for (const LineDrawing& shape : kLineDrawing)
    if (shape.bytes.find(static_cast<char>(byte)) != std::string_view::npos)
      return {NCURSES_WACS(shape.vt100), shape.ascii};
  if (byte >= 0x80 && byte < 0x80 + kPlainLetters.size())
    return {nullptr, kPlainLetters[byte - 0x80]};
  return {nullptr, byte == 0x00 || byte == 0xFF ? ' ' : '?'};
}

}  // namespace

struct CursesScreen::State {
  enum class Colours { None, Eight, Sixteen, SixteenBright };

  SCREEN* screen = nullptr;
  bool open = false;
  bool suspended = false;
  // A terminal without an alternate screen (the Linux console, a vt100) keeps what the
  // program drew: it is cleared whenever the shell gets the terminal back, so that the
  // prompt does not land in the middle of a menu.
  bool alternateScreen = true;
  bool unicode = true;
  Colours colours = Colours::None;
  termios shellInput{};
  termios shellOutput{};
  bool outputModesKnown = false;

  // What the terminal shows: character in the low byte, attribute in the high byte.
  std::array<std::uint16_t, kCells> shown{};
  bool shownValid = false;
  bool blinkEnabled = true;
  int cursorShown = -1;  // the last curs_set, -1 before the first
  int cursorCell = -1;   // where the cursor was last put, -1 when hidden
  bool tooSmallShown = false;
  int rowLeftOut = kRows;  // the screen row a 24-row terminal does not show; kRows: none
  std::string notice;      // over row 1 until noticeUntil
  std::chrono::steady_clock::time_point noticeUntil{};
  bool noticeNew = false;  // not yet on the terminal

  void PutCell(int row, int column, std::uint8_t ch, std::uint8_t attribute) const;
  void ClearIfKept();
};

void CursesScreen::State::ClearIfKept() {
  if (alternateScreen) return;
  attrset(A_NORMAL);
  clear();  // endwin then puts the cursor on the last row
  refresh();
}

void CursesScreen::State::PutCell(int row, int column, std::uint8_t ch,
                                  std::uint8_t attribute) const {
  const int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  bool blink = (attribute & 0x80) != 0;
  if (blink && !blinkEnabled) {
    background |= 0x08;
    blink = false;
  }
  attr_t attrs = blink ? A_BLINK : A_NORMAL;
  short pair = 0;
  bool blankGlyph = false;
  switch (colours) {
    case Colours::SixteenBright:
      pair = static_cast<short>(1 + background * 16 + foreground);
      break;
    case Colours::Sixteen:
      pair = static_cast<short>(1 + (background & 7) * 16 + foreground);
      break;
    case Colours::Eight:
      pair = static_cast<short>(1 + (background & 7) * 8 + (foreground & 7));
      if (foreground & 8) attrs |= A_BOLD;
      if (pair >= COLOR_PAIRS) {
        // The usual 64 pairs of an 8-colour terminal hold every combination but the last,
        // white on white (pair 0 is the terminal's own colours): that is drawn as a blank
        // white cell, and its bright form as black on white.
        pair = static_cast<short>(1 + 7 * 8 + 0);
        if (!(foreground & 8)) blankGlyph = true;
      }
      break;
    case Colours::None:
      if (background & 7) attrs |= A_REVERSE;
      if (foreground & 8) attrs |= A_BOLD;
      break;
  }
  wchar_t text[CCHARW_MAX + 1] = {};
  if (blankGlyph) {
    text[0] = L' ';
  } else if (unicode) {
    text[0] = static_cast<wchar_t>(pc::Cp437ToUnicode(ch));
  } else {
    const Fallback fallback = AsciiFallback(ch);
    text[0] = static_cast<wchar_t>(fallback.ascii);
    if (fallback.lineDrawing) {
      attr_t lineAttrs = 0;
      short linePair = 0;
      getcchar(fallback.lineDrawing, text, &lineAttrs, &linePair, nullptr);
      attrs |= lineAttrs;
    }
  }
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom right cell reports an error, as the cursor cannot move on from it; the cell
  // is stored all the same, and curses draws it without scrolling the terminal.
  mvadd_wch(row, column, &cell);
}

CursesScreen::CursesScreen() : state_(std::make_unique<State>()) {}

CursesScreen::~CursesScreen() {
  Close();
}

std::unique_ptr<CursesScreen> CursesScreen::Open(std::string& error, bool asciiDrawing) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* type = std::getenv("TERM");
  if (!type || !*type) {
    error = "TERM is not set, so the kind of terminal is unknown";
    return nullptr;
  }
  int rows = 0;
  int columns = 0;
  TerminalSize(rows, columns);
  if (rows > 0 && columns > 0 && (rows < kLeastRows || columns < kColumns)) {
    error = TooSmall(columns, rows);
    return nullptr;
  }

  std::unique_ptr<CursesScreen> display(new CursesScreen());
  State& s = *display->state_;
  if (tcgetattr(STDIN_FILENO, &s.shellInput) != 0) {
    error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return nullptr;
  }
  s.outputModesKnown = tcgetattr(STDOUT_FILENO, &s.shellOutput) == 0;
  s.unicode = ChooseUnicodeLocale(asciiDrawing);

  s.screen = newterm(type, stdout, stdin);
  if (!s.screen) {
    error = std::string("the terminal type \"") + type + "\" is not known here (no terminfo entry)";
    return nullptr;
  }
  set_term(s.screen);
  s.open = true;  // from here on, Close gives the terminal back
  s.alternateScreen = !Capability("smcup").empty();
  if (Capability("cup").empty()) {
    error = std::string("the terminal type \"") + type + "\" cannot move the cursor";
    display->Close();
    return nullptr;
  }
  if (LINES < kLeastRows || COLS < kColumns) {
    error = TooSmall(COLS, LINES);
    display->Close();
    return nullptr;
  }

  raw();
  noecho();
  nonl();
  // Curses must never read the terminal: the keys are TerminalInput's. Without this, an
  // update would stop half-way whenever a key is waiting.
  typeahead(-1);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // Bytes as typed: raw() leaves the parity strip and the CR/NL mappings to the tty.
  termios modes{};
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IXON | PARMRK);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  def_prog_mode();
  // Until a screen has once been left and taken again, ncurses flushes its output after
  // every cursor movement (it cannot tell its own updates from a program that moves the
  // cursor through terminfo alone): a frame went to the terminal as a write for every line.
  // Left and taken again before anything is drawn, a frame is one write.
  endwin();
  refresh();

  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS > 16 * 16)
      s.colours = State::Colours::SixteenBright;
    else if (COLORS >= 16 && COLOR_PAIRS > 16 * 8)
      s.colours = State::Colours::Sixteen;
    else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8)
      s.colours = State::Colours::Eight;
  }
  switch (s.colours) {
    case State::Colours::SixteenBright:
    case State::Colours::Sixteen: {
      const int backgrounds = s.colours == State::Colours::SixteenBright ? 16 : 8;
      for (int bg = 0; bg < backgrounds; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(1 + bg * 16 + fg), CursesColour(fg), CursesColour(bg));
      break;
    }
    case State::Colours::Eight:
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (1 + bg * 8 + fg < COLOR_PAIRS)
            init_pair(static_cast<short>(1 + bg * 8 + fg), CursesColour(fg), CursesColour(bg));
      break;
    case State::Colours::None:
      break;
  }

  // Ready for a signal handler: what endwin would send (the cursor to the last line, plain
  // attributes, the cursor shown, the normal screen back), and what takes the screen again.
  emergency.shellInput = s.shellInput;
  emergency.shellOutput = s.shellOutput;
  emergency.outputModesKnown = s.outputModesKnown;
  tcgetattr(STDIN_FILENO, &emergency.programInput);
  std::string restore = s.alternateScreen ? std::string() : Capability("clear");
  if (const std::string move = Capability("cup"); !move.empty())
    if (const char* lastLine = tiparm(move.c_str(), LINES - 1, 0)) restore += lastLine;
  restore += Capability("sgr0") + Capability("cnorm") + Capability("rmcup");
  Store(restore, emergency.restore, emergency.restoreLength);
  Store(Capability("smcup"), emergency.resume, emergency.resumeLength);
  emergency.armed.store(true);
  return display;
}

bool CursesScreen::Draw(const pc::Memory& memory, const pc::CursorState& cursor,
                        std::uint8_t cgaMode) {
  State& s = *state_;
  if (!s.open || s.suspended) return false;
  if (SignalSource::ResizePending().exchange(false)) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
      resizeterm(size.ws_row, size.ws_col);
    s.shownValid = false;
    s.tooSmallShown = false;
  }
  if (LINES < kLeastRows || COLS < kColumns) {
    // The program goes on; its screen comes back when the terminal is large enough again.
    if (!s.tooSmallShown) {
      erase();
      attrset(A_NORMAL);
      mvaddnstr(0, 0, TooSmall(COLS, LINES).c_str(), COLS);
      curs_set(0);
      s.cursorShown = 0;
      refresh();
      s.tooSmallShown = true;
      s.shownValid = false;
      return true;
    }
    return false;
  }
  // On 24 rows, the row left out follows the screen and the cursor; when it moves, every
  // row below it moves on the terminal.
  const int leftOut = LINES < kRows
                          ? RowLeftOut(memory.DisplayedScreen(), cursor.visible ? cursor.row : -1)
                          : kRows;
  if (leftOut != s.rowLeftOut) {
    // Every cell is put again; curses sends only what differs on the terminal.
    s.rowLeftOut = leftOut;
    s.shown.fill(0xFFFF);
  }
  auto terminalRow = [leftOut](int row) { return row < leftOut ? row : row - 1; };
  bool changed = !s.shownValid || s.noticeNew;
  s.noticeNew = false;
  if (!s.shownValid) {
    erase();  // a larger terminal shows the 80 x 25 screen in its top left corner
    clearok(curscr, TRUE);
  }
  const bool noticeShown = !s.notice.empty() && std::chrono::steady_clock::now() < s.noticeUntil;
  if (!s.notice.empty() && !noticeShown) {
    // The notice's time is up: the row under it is drawn again from screen memory.
    s.notice.clear();
    const int underNotice = leftOut == 0 ? 1 : 0;
    for (int cell = underNotice * kColumns; cell < (underNotice + 1) * kColumns; ++cell)
      s.shown[cell] = 0xFFFF;  // no cell holds this: every one differs
  }
  const bool blinkEnabled = (cgaMode & kCgaBlinkEnable) != 0;
  if (blinkEnabled != s.blinkEnabled) {
    s.blinkEnabled = blinkEnabled;
    s.shownValid = false;
  }
  // With the video signal off the CGA shows nothing: every cell black.
  const bool videoOn = (cgaMode & pc::cga::kVideoEnable) != 0;
  const std::uint8_t* screen = memory.DisplayedScreen();
  // Most drawings at a wait find nothing new; the cells as the terminal shows them are the
  // screen memory's own layout on a little-endian machine.
  const bool unchanged = std::endian::native == std::endian::little && s.shownValid && videoOn &&
                         std::memcmp(s.shown.data(), screen, sizeof s.shown) == 0;
  for (int cell = 0; cell < kCells && !unchanged; ++cell) {
    const std::uint16_t value =
        videoOn ? static_cast<std::uint16_t>(screen[cell * 2] | screen[cell * 2 + 1] << 8) : 0x0020;
    if (s.shownValid && s.shown[cell] == value) continue;
    s.shown[cell] = value;
    const int row = cell / kColumns;
    if (row == leftOut) continue;
    changed = true;
    s.PutCell(terminalRow(row), cell % kColumns, static_cast<std::uint8_t>(value),
              static_cast<std::uint8_t>(value >> 8));
  }
  s.shownValid = true;
  if (noticeShown) {
    attrset(A_REVERSE);
    mvaddnstr(0, 0, s.notice.c_str(), kColumns);
    attrset(A_NORMAL);
  }
  const bool showCursor = videoOn && cursor.visible && cursor.row >= 0 && cursor.row < kRows &&
                          cursor.row != leftOut && cursor.column >= 0 && cursor.column < kColumns;
  const int cursorCell = showCursor ? cursor.row * kColumns + cursor.column : -1;
  if (cursorCell != s.cursorCell) changed = true;
  s.cursorCell = cursorCell;
  if (!changed) return false;  // a wait of a dialogue that shows nothing new stays short
  if (showCursor) move(terminalRow(cursor.row), cursor.column);
  if (s.cursorShown != (showCursor ? 1 : 0)) {
    curs_set(showCursor ? 1 : 0);
    s.cursorShown = showCursor ? 1 : 0;
  }
  refresh();
  return true;
}

void CursesScreen::Bell() {
  if (state_->open && !state_->suspended) beep();
}

void CursesScreen::Notice(const std::string& text) {
  State& s = *state_;
  s.notice = text.substr(0, kColumns);
  s.notice.resize(kColumns, ' ');
  s.noticeUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNoticeMs);
  s.noticeNew = true;
}

void CursesScreen::Suspend() {
  State& s = *state_;
  if (!s.open || s.suspended) return;
  emergency.armed.store(false);
  def_prog_mode();
  s.ClearIfKept();
  endwin();
  s.suspended = true;
}

void CursesScreen::Resume() {
  State& s = *state_;
  if (!s.open || !s.suspended) return;
  s.suspended = false;
  reset_prog_mode();
  emergency.armed.store(true);
  // The other program may have changed the size and surely the screen: all is drawn anew.
  SignalSource::ResizePending().store(true);
  s.shownValid = false;
  s.cursorShown = -1;
}

void CursesScreen::Close() {
  State& s = *state_;
  if (!s.open) return;
  emergency.armed.store(false);
  s.open = false;
  if (!s.suspended) {
    s.ClearIfKept();
    endwin();
  }
  delscreen(s.screen);
  s.screen = nullptr;
  // endwin gives back the modes curses saw at start; these are the ones found, exactly.
  tcsetattr(STDIN_FILENO, TCSADRAIN, &s.shellInput);
  if (s.outputModesKnown) tcsetattr(STDOUT_FILENO, TCSADRAIN, &s.shellOutput);
}

void CursesScreen::EmergencyRestore() {
  if (!emergency.armed.load()) return;
  WriteAll(STDOUT_FILENO, emergency.restore.data(), emergency.restoreLength);
  // Never TCSADRAIN here: a terminal that does not take output must not hang the way out.
  tcsetattr(STDIN_FILENO, TCSANOW, &emergency.shellInput);
  if (emergency.outputModesKnown) tcsetattr(STDOUT_FILENO, TCSANOW, &emergency.shellOutput);
}

void CursesScreen::EmergencyResume() {
  if (!emergency.armed.load()) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &emergency.programInput);
  WriteAll(STDOUT_FILENO, emergency.resume.data(), emergency.resumeLength);
  SignalSource::ResizePending().store(true);
}

}  // namespace quorvel::ui
