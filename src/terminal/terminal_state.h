// The program-wide state of terminal mode and of the received-character path: the emulation
// tables and settings, the line history, the function-key texts and the saved screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "pc/clock.h"
#include "pc/link.h"
#include "terminal/emulation_parser.h"
#include "terminal/scrollback_ring.h"
#include "terminal/utf8_decoder.h"

namespace quorvel {

namespace terminal {
constexpr std::size_t kHistoryLines = 10;
constexpr std::size_t kLineLimit = 64;
constexpr std::size_t kSavedScreenBytes = 4096;
constexpr std::uint8_t kDefaultDiscardMarker = 254;
constexpr std::uint8_t kDefaultPrefixKeyScan = 0x52;  // Ins
}  // namespace terminal

namespace scrollback {
constexpr int kViewRows = 24;            // rows 1..24 of the view; row 25 is its status line
constexpr int kViewPage = 1;             // the display page the view is drawn on
constexpr std::uint64_t kRedrawMs = 40;  // what the line brings reaches the view this often
constexpr std::size_t kSearchLimit = 60;
}  // namespace scrollback

using HistoryText = BoundedText<terminal::kLineLimit>;

struct ActionEntry {
  std::uint8_t present = 0;
  std::int16_t action = 0;  // the action number is its low byte
};

struct KeyTextEntry {
  std::uint8_t present = 0;
  BoundedText<6> text;
};

// Filled by an emulation file; read when received characters are shown and keys are sent.
struct EmulationState {
  std::array<ActionEntry, 128> ReceiveTable{};       // codes 1..127
  std::array<ActionEntry, 128> LeadInTable{};        // codes 1..127
  std::array<KeyTextEntry, 32> ControlKeyTable{};    // keys 1..31
  std::array<KeyTextEntry, 128> ExtendedKeyTable{};  // indexes 1..127
  std::uint8_t CursorOffset = 0;
  std::uint8_t AttributeGap = 0;
  bool RowFirst = false;
  std::uint8_t PrefixKeyScan = terminal::kDefaultPrefixKeyScan;
  std::uint8_t DiscardMarker = terminal::kDefaultDiscardMarker;
  bool AutoWrap = true;
};

// The colours of the full ANSI action (24) as the remote chose them, kept apart from the
// screen's attribute so that bold, reverse and concealed combine as a terminal combines them.
struct AnsiPen {
  std::uint8_t foreground = 7;  // ANSI's colour numbers: 0 black, 1 red ... 7 white
  std::uint8_t background = 0;
  bool bold = false;  // also 90..97: the bright form of the colour
  bool brightBackground = false;
  bool blink = false;
  bool reverse = false;
  bool concealed = false;
};

// What the full ANSI action keeps on the screen's side: the pen, the saved cursor, the
// character that ESC [ b repeats.
struct AnsiDisplayState {
  AnsiPen pen;
  bool saved = false;
  int savedColumn = 1, savedRow = 1;
  std::uint8_t savedAttribute = 0x07;
  AnsiPen savedPen;
  char lastShown = ' ';
  // The character sets of a VT100: G0 and G1 each text or line drawing, and the one in use.
  bool lineDrawing[2] = {false, false};
  int setInUse = 0;
};

// The scrollback (scrollback.h): the ring of the rows that left the terminal's window and
// where its view stands.
struct ScrollbackState {
  ScrollbackRing Ring;
  bool Open = false;
  // The document the view shows is the ring's rows and then the live window's, numbered on
  // from the ring's: a row keeps its number as it scrolls from the screen into the ring.
  std::uint64_t Top = 0;   // the row at the view's first row
  bool Following = false;  // at the end: the view moves on with the live screen
  bool Typing = false;     // the status line takes the text to search for
  std::string Typed;       // at most kSearchLimit characters
  std::string LastSearch;
  std::uint64_t MatchRow = 0;
  int MatchColumn = -1;  // -1: nothing found to show
  std::string Note;      // said on the status line until the next key
  std::uint64_t BytesSinceOpen = 0;
  bool Stale = false;  // bytes came that the view does not show yet
  std::uint64_t DrawnAtMs = 0;
};

// The hex view of received bytes (Ctrl-] X): 16 a row, as pairs with their characters.
struct HexViewState {
  bool on = false;
  int inRow = 16;  // pairs on the current row; 16: the next byte begins a row
  std::uint64_t lastByteMs = 0;
  bool anyByte = false;  // a byte came since the view was turned on
};

// The line's state on the status line (Ctrl-] L), as it was last drawn.
struct LineStateView {
  bool on = false;
  std::uint8_t status = 0;   // DCD, DSR, CTS and RI of the modem-status register
  std::uint8_t control = 0;  // DTR and RTS of the modem-control register
  pc::CarriedLines carried;
  // A port whose link lacks some of the lines has said so (once).
  std::array<bool, 2> lackSaid{};
};

struct TerminalState {
  std::array<HistoryText, terminal::kHistoryLines + 1> LineHistory;  // entries 1..10
  int HistoryIndex = 1;
  std::array<HistoryText, 11> FunctionKeyTexts;  // F1..F10 at 1..10
  BoundedText<32> FunctionKeyFileName = "QUORVEL.KEY";
  std::array<std::uint8_t, terminal::kSavedScreenBytes> SavedScreen{};
  std::uint16_t SavedColumn = 1;
  std::uint16_t SavedRow = 1;
  bool ScreenSaved = false;
  // The toggles as the status line last showed them: one that changes by itself (a printer
  // that failed) is shown at once.
  struct Toggles {
    bool printer = false, echo = false, capture = false;
    friend bool operator==(const Toggles&, const Toggles&) = default;
  } StatusShown;
  bool OperatorMessageSent = false;
  // Terminal mode's loop runs: bytes keep coming, so a failure is said without a key wait,
  // and its line stays on row 1 in place of the status line until the next key.
  bool Running = false;
  bool FailureShown = false;
  // While terminal mode runs, a received TAB is not shown as a character: terminal mode moves
  // the cursor to the next tab stop instead.
  bool TabsMove = false;
  // The character and got flag that the terminal loop shares between its steps.
  char Character = 0;
  std::uint16_t Got = 0;
  // QUORVEL_CHARSET=cp437: a received byte with bit 7 set is shown, printed and captured
  // whole, as the PC's glyph, instead of as its 7-bit value (which the callers still get).
  bool EightBitText = false;
  // QUORVEL_CHARSET=utf-8: received bytes with bit 7 set are decoded as UTF-8 for the screen
  // (printer and capture get them as received), and typed characters above 127 go out so.
  bool Utf8Text = false;
  Utf8Decoder Utf8;
  bool GlyphShown = false;  // the last byte shown was such a glyph, not what Character says
  // Where the emulation is inside a sequence, and the full ANSI action's screen state.
  EmulationParser Parser;
  AnsiDisplayState Ansi;
  ScrollbackState Scrollback;
  // Ctrl-] came: the next key within the time chooses a local command (local_commands.h).
  bool PrefixPending = false;
  std::uint64_t PrefixDeadlineMs = 0;
  bool HelpOpen = false;  // the help's display page is shown (local_commands.h)
  HexViewState Hex;
  // Received lines start with the time of their first byte: on the screen while Stamps is
  // on, in the save file under the setting. Due: the next byte shown (captured) begins a line.
  bool Stamps = false;
  bool StampDue = false;
  bool CaptureStampDue = true;
  // The time read for the byte being shown, so that its screen and save-file stamps agree.
  std::optional<pc::DateTime> ByteTime;
  LineStateView LineState;
};

}  // namespace quorvel
