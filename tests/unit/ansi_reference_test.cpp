// The shipped ANSI files against a reference terminal (libvterm): byte streams of the kind
// bulletin boards send go through terminal mode with the file loaded, and through libvterm
// with every byte shown as the program shows it (bit 7 cleared, control characters that
// neither terminal acts on as their PC glyphs). The two screens are compared cell by cell.
//
// ansi.emu (the full action) is compared on glyphs, colours, blink and the cursor, the
// reference's colours mapped onto the PC's attribute as the program maps ANSI's; where
// boards follow the PC's ANSI driver rather than ECMA-48 (ESC [ 2 J homes the cursor) the
// reference is given the PC's meaning (see the README for the list). ansi-plain.emu (the
// classic action 20) is compared on characters and the cursor, and on colours only for
// streams without ESC [ ... m, which it does not follow.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emulation_run.h"
#include "pc/cp437.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

using testing::EmulationRun;

constexpr int kRows = 25;
constexpr int kColumns = 80;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The stream as the reference must see it to show what the program shows. With eightBit
// (QUORVEL_8BIT=1) a byte with bit 7 set is the PC's glyph of the whole byte.
// full: the sequences end as ECMA-48 has them (any final from @ to ~), ESC ( and ESC ) take
// one more byte, and ESC [ 2 J also homes the cursor and ESC [ s and u save and restore it,
// as the PC's ANSI driver has them.
std::string ForReference(std::string_view bytes, bool eightBit, bool full) {
  std::string out;
  auto isFinal = [full](char b) {
    return full ? (b >= 0x40 && b <= 0x7E) : ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'));
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto whole = static_cast<std::uint8_t>(bytes[i]);
    if (eightBit && whole >= 0x80) {
      AppendUtf8(out, pc::Cp437ToUnicode(whole));
      continue;
    }
    const auto c = static_cast<std::uint8_t>(whole & 0x7F);
    if (c == 0x1B) {  // a sequence goes as it is: ESC [ up to its final letter, or ESC x
      out += static_cast<char>(c);
      if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
        const std::size_t start = out.size();
        out += bytes[++i];
        while (i + 1 < bytes.size()) {
          const char b = bytes[++i];
          out += b;
          if (isFinal(b)) break;
        }
        const std::string_view sequence = std::string_view(out).substr(start);
        if (full && sequence == "[2J") out += "\x1b[H";
        // ESC [ s and u: the PC's save and restore, which the reference knows as ESC 7, 8.
        if (full && (sequence == "[s" || sequence == "[u")) {
          const char dec = sequence == "[s" ? '7' : '8';
          out.resize(start);
          out += dec;
        }
      } else if (full && i + 2 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
        out += bytes.substr(i + 1, 2);
        i += 2;
      } else if (i + 1 < bytes.size()) {
        out += bytes[++i];
      }
    } else if (c == 0 || c == 0x7F) {
      // dropped by the program
    } else if (c >= 0x20 || c == '\a' || c == '\b' || c == '\n' || c == '\r') {
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, pc::Cp437ToUnicode(c));
    }
  }
  return out;
}

class Reference {
 public:
  Reference() : vt_(vterm_new(kRows, kColumns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_.get()), 1);
  }
  void Feed(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  VTermScreenCell Cell(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  char32_t Glyph(int column, int row) const {
    const VTermScreenCell cell = Cell(column, row);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }
  bool DefaultColours(int column, int row) const {
    const VTermScreenCell cell = Cell(column, row);
    return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
  }
  // The cell's colours as the PC's attribute, ANSI's colours mapped as the program maps
  // them: the default colours are light grey on black, a bright background is the normal
  // one (bit 7 is the blink), reverse swaps. (Its screen does not keep concealment: the
  // transcripts cover ESC [ 8 m.)
  std::uint8_t Attribute(int column, int row) const {
    static constexpr std::uint8_t kAnsiToCga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const VTermScreenCell cell = Cell(column, row);
    auto pc = [](const VTermColor& c, int fallback) {
      if (!VTERM_COLOR_IS_INDEXED(&c)) return fallback;
      return kAnsiToCga[c.indexed.idx & 7] | (c.indexed.idx & 8);
    };
    int foreground = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7 : pc(cell.fg, 7);
    int background = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : pc(cell.bg, 0);
    if (cell.attrs.reverse) std::swap(foreground, background);
    background &= 7;
    return static_cast<std::uint8_t>(foreground | background << 4 | (cell.attrs.blink ? 0x80 : 0));
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos;
  }

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
};

std::string Lines(int count, const char* prefix) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += "\r\n";
    text += prefix + std::to_string(i) + " some text on the line";
  }
  return text;
}

// A board's welcome screen: colours, a box drawn with the PC's double lines, the PC's
// symbols, items placed by position, and a prompt on a cleared line at the bottom.
std::string WelcomeScreen() {
  std::string s = "\x1b[0m\x1b[2J\x1b[H";
  s += "\x1b[1;33;44m\xC9" + std::string(40, '\xCD') + "\xBB\r\n";
  s += "\xBA\x1b[1;37m   THE QUORVEL BOARD  \x03 \x04 \x05 \x06   \x1b[33m" + std::string(12, ' ') +
       "\xBA\r\n";
  s += "\xC8" + std::string(40, '\xCD') + "\xBC\x1b[0m\r\n";
  const char* items[] = {"[M]essages", "[F]iles", "[D]oors", "[G]oodbye"};
  int row = 6;
  for (const char* item : items) {
    s += "\x1b[" + std::to_string(row) + ";10H\x1b[1;32m\x10 \x1b[36m" + item;
    s += "\x1b[" + std::to_string(row) + ";50f\x1b[35m\x11 " + std::to_string(row * 7);
    row += 2;
  }
  s += "\x1b[20;1H\x1b[31m" + std::string(79, '\xC4');
  s += "\x1b[24;1HOld prompt text that is cleared\x1b[24;1H\x1b[K\x1b[0;1;37mYour choice: ";
  return s;
}

// A logo in the PC's blocks and shades, in colours, as boards open with.
std::string LogoScreen() {
  std::string s = "\x1b[0m\x1b[2J";
  const char* rows[] = {
      " \xDB\xDB\xDB\xDB\xDC  \xDB\xDB  \xDB\xDB  \xDC\xDB\xDB\xDB\xDB\xDC ",
      "\xDB\xDB   \xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB    \xDB\xDB",
      "\xDB\xDB \xDC \xDB\xDB \xDB\xDB  \xDB\xDB \xDB\xDB    \xDB\xDB",
      " \xDF\xDB\xDB\xDB\xDF\xDC  \xDF\xDB\xDB\xDF   \xDF\xDB\xDB\xDB\xDB\xDF ",
  };
  const char* colours[] = {"1;31", "0;31", "1;33", "0;33"};
  for (int i = 0; i < 4; ++i)
    s += "\x1b[" + std::to_string(3 + i) + ";20H\x1b[" + colours[i] + "m" + rows[i];
  s += "\x1b[8;18H\x1b[0;34m";
  for (int i = 0; i < 30; ++i)
    s += "\xB0\xB1\xB2"[i % 3];
  s += "\x1b[9;20H\x1b[5;1;36;44m NOW IN COLOUR \x1b[0;46;30m shades \xB0\xB1\xB2\xDB \x1b[0m";
  s += "\x1b[11;1H\x1b[1;30mdark grey \x1b[0;37mgrey \x1b[1mwhite\x1b[0m shown";
  return s;
}

// A menu with a bar in reverse over the chosen item, moved down by redrawing two items.
std::string MenuScreen() {
  std::string s = "\x1b[0;44m\x1b[2J\x1b[1;37;44m\x1b[2;30HMain Menu\x1b[0;44m";
  const char* items[] = {"Read messages", "Post a message", "File areas", "Who is on", "Log off"};
  auto item = [&](int i, bool chosen) {
    std::string t = "\x1b[" + std::to_string(5 + i) + ";25H";
    t += chosen ? "\x1b[0;7m" : "\x1b[0;1;33;44m";
    t += std::string(" ") + static_cast<char>('1' + i) + " " + items[i];
    t += std::string(20 - std::string(items[i]).size(), ' ');
    return t + "\x1b[0;44m";
  };
  for (int i = 0; i < 5; ++i)
    s += item(i, i == 0);
  s += item(0, false) + item(1, true);
  s += "\x1b[12;25H\x1b[0;36;44mArrows choose, Enter takes\x1b[K";
  return s;
}

// A status line kept at the bottom: the cursor saved, the line drawn there, the cursor
// restored, while the text goes on above, both by ESC [ s / u and by ESC 7 / 8.
std::string StatusLineScreen() {
  std::string s = "\x1b[0m\x1b[2J\x1b[H";
  for (int i = 1; i <= 6; ++i) {
    s += "\x1b[32mline " + std::to_string(i) + " of the chat\x1b[0m\r\n";
    const bool dec = i % 2 == 0;
    s += dec ? "\x1b"
               "7"
             : "\x1b[s";
    s += "\x1b[25;1H\x1b[0;30;47m Time left: " + std::to_string(60 - i) + " min" + "\x1b[K";
    s += dec ? "\x1b"
               "8"
             : "\x1b[u";
  }
  s += "\x1b[31mnext>\x1b[0m ";
  return s;
}

// The whole screen but a header and a footer as a scroll region, forty lines through it,
// and lines inserted and deleted inside it.
std::string ScrollRegionScreen() {
  std::string s = "\x1b[0m\x1b[2J\x1b[1;1H\x1b[1;37;41m === header ===\x1b[K\x1b[0m";
  s += "\x1b[25;1H\x1b[0;30;43m footer\x1b[K\x1b[0m\x1b[2;24r\x1b[24;1H";
  for (int i = 1; i <= 40; ++i)
    s += "\r\n\x1b[" + std::to_string(31 + i % 7) + "mscrolled line " + std::to_string(i);
  s += "\x1b[0m\x1b[5;1H\x1b[2L\x1b[10;1H\x1b[3M\x1b[2;1H\x1bM\x1bMtop\x1b[24;1H\x1b"
       "Dlast";
  s += "\x1b[r\x1b[12;5Hdone\x1b[6n";
  return s;
}

// The same kinds of sequence with edges and every attribute: each number of SGR, the
// erasures by the cursor, characters inserted and deleted and repeated.
std::string EveryKindScreen() {
  std::string s = "\x1b[0m\x1b[2J";
  int row = 1;
  auto at = [&row]() { return "\x1b[" + std::to_string(row++) + ";1H"; };
  for (int n : {1, 5, 7, 30, 31, 32, 33, 34, 35, 36, 37, 40, 41, 42, 43, 44, 45, 46, 47})
    s += "\x1b[" + std::to_string(n) + "m" + static_cast<char>('a' + n % 26);
  s += "\x1b[0m" + at();
  for (int n : {90, 91, 92, 93, 94, 95, 96, 97})
    s += "\x1b[" + std::to_string(n) + "mX\x1b[1mY\x1b[22mZ\x1b[39mW";
  s += at() + "\x1b[0;1;4;33;41mu\x1b[24;22;2mv\x1b[5;25mw\x1b[7;27mx\x1b[28my\x1b[0mz";
  s += at() + "abcdefghij\x1b[5D\x1b[1K\x1b[2Cq" + at() + "abcdefghij\x1b[4G\x1b[2K+";
  s += at() + "abcdefghij\x1b[3G\x1b[3@\x1b[2P\x1b[2X\x1b[99C\x1b[4D=\x1b[3b";
  s += at() + "\x1b[0;34mrow\x1b[0m\x1b[10;30H\x1b[1J\x1b[20;70H\x1b[J\x1b[15;15H\x1b[2A\x1b[3Bend";
  return s;
}

struct Stream {
  const char* name;
  std::string bytes;
  bool colours;           // no ESC [ ... m in it: the colours are compared too (plain file)
  bool eightBit = false;  // shown with bytes 128..255 as the PC's glyphs
};

std::string Lines(int count, const char* prefix);

// Streams both files show alike.
std::vector<Stream> CommonStreams() {
  return {
      {"a welcome screen in colour with box drawing", WelcomeScreen(), false},
      {"the same in 8-bit display", WelcomeScreen(), false, true},
      {"cursor positions",
       "\x1b[5;10Hfive-ten\x1b[;7Hc7\x1b[12Hrow12\x1b[3;4fthree\x1b[Hhome\x1b[25;79Hz"
       "\x1b[18;2f",
       true},
      {"relative moves and their edges",
       "\x1b[10;40H\x1b[3Bd\x1b[2Cr\x1b[Au\x1b[99Dleft\x1b[30Bbottom\x1b[99C\x1b[D\x1b[Dx"
       "\x1b[99Atop",
       true},
      {"clear to the end of the line", Lines(6, "L") + "\x1b[2;5H\x1b[K\x1b[3;1H\x1b[0K\x1b[5;10H",
       true},
      {"clear to the end of the screen", Lines(12, "S") + "\x1b[6;20H\x1b[J\x1b[3;30H\x1b[0Jx",
       true},
      {"clear the screen", Lines(8, "C") + "\x1b[2J\x1b[Hafter", true},
      {"insert and delete lines",
       Lines(10, "R") + "\x1b[3;1H\x1b[Lins\x1b[6;1H\x1b[2M\x1b[1;1H\x1b[3L\x1b[20;1H\x1b[4M",
       true},
      {"the screen scrolls at the bottom", Lines(30, "N"), true},
      {"BS, CR and BEL", "abc\b\bX\rY\a\r\n\bZ", true},
      {"the PC's symbols for control characters",
       "\x01\x02\x03\x04\x05\x06 \x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d"
       "\x1e\x1f",
       true},
      {"bit 7 cleared, NUL and DEL dropped", std::string("\xC1\xE2\x80\x00\x7f\xFF!", 7), true},
  };
}

// The two screens, cell by cell: the glyphs, and the colours as compared says.
void Compare(EmulationRun& ours, const Reference& reference, bool exactColours, bool plainColours) {
  const std::uint8_t plain = ours.Attr(kColumns, kRows);  // a cell nothing was written to
  int differences = 0;
  for (int row = 1; row <= kRows; ++row) {
    const std::string shown = ours.Row(row);
    for (int column = 1; column <= kColumns; ++column) {
      const char32_t glyph = pc::Cp437ToUnicode(
          static_cast<std::uint8_t>(shown[static_cast<std::size_t>(column - 1)]));
      const std::uint8_t attr = ours.Attr(column, row);
      bool same = glyph == reference.Glyph(column, row);
      if (exactColours) same = same && attr == reference.Attribute(column, row);
      if (plainColours) same = same && (attr == plain) == reference.DefaultColours(column, row);
      if (!same && ++differences <= 5)
        ADD_FAILURE() << "row " << row << " column " << column << ": ours U+" << std::hex
                      << static_cast<std::uint32_t>(glyph) << " attribute "
                      << static_cast<int>(attr) << ", reference U+"
                      << static_cast<std::uint32_t>(reference.Glyph(column, row)) << " attribute "
                      << static_cast<int>(reference.Attribute(column, row)) << std::dec
                      << "\nours row: " << shown;
    }
  }
  const VTermPos cursor = reference.Cursor();
  EXPECT_EQ(ours.Column(), cursor.col + 1);
  EXPECT_EQ(ours.RowNow(), cursor.row + 1);
}

TEST(AnsiReference, PlainScreensMatchLibvterm) {
  std::vector<Stream> streams = CommonStreams();
  streams.push_back({"sequences that change nothing", "ab\x1b[?7h\x1b[1m\x1b[?25lcd\x1b[c", false});
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    EmulationRun ours("ansi-plain.emu");
    ours.Machine().program().terminal.EightBitText = s.eightBit;
    ours.Receive(s.bytes);
    Reference reference;
    reference.Feed(ForReference(s.bytes, s.eightBit, false));
    Compare(ours, reference, false, s.colours);
  }
}

// The full action in the colours the board chose: every cell's glyph, colour, background
// and blink, on the board screens and on the streams of the plain file.
TEST(AnsiReference, FullScreensMatchLibvtermInColour) {
  std::vector<Stream> streams = CommonStreams();
  streams.push_back({"a logo in blocks and colours", LogoScreen(), true, true});
  streams.push_back({"a menu with a bar in reverse", MenuScreen(), true});
  streams.push_back({"a status line by save and restore", StatusLineScreen(), true});
  streams.push_back({"a full-screen scroll region", ScrollRegionScreen(), true});
  streams.push_back({"every attribute and the cursor's erasures", EveryKindScreen(), true});
  streams.push_back({"counts of 0, places outside the screen, 1J 1K 2K, ESC M",
                     Lines(12, "E") +
                         "\x1b[5;5H\x1b[0A\x1b[0Da\x1b[30;90H\x1b[10;10H\x1b[1K\x1b[8;3H\x1b[2K"
                         "\x1b[4;6H\x1b[1J\x1b[1;1H\x1bM\x1bMx",
                     true});
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    EmulationRun ours("ansi.emu");
    ours.Machine().program().terminal.EightBitText = s.eightBit;
    // The screen in the default colours before the stream, as the reference starts.
    const std::string start = "\x1b[0m\x1b[2J";
    ours.Receive(start + s.bytes);
    Reference reference;
    reference.Feed(ForReference(start + s.bytes, s.eightBit, true));
    Compare(ours, reference, true, false);
  }
}

// What the program answers to ESC [ c, whatever the parameters.
TEST(AnsiReference, DeviceAttributesAreAnswered) {
  for (const char* file : {"ansi.emu", "ansi-plain.emu"}) {
    EmulationRun ours(file);
    ours.Receive("\x1b[c\x1b[0c");
    EXPECT_EQ(ours.Sent(), "\x1b[?1;0c\x1b[?1;0c") << file;
  }
}

// A board that asks where the cursor is and waits for the answer gets it at once: the
// answer leaves as the sequence's last byte is taken, without a wait for anything more.
TEST(AnsiReference, ACursorReportIsAnsweredAtOnce) {
  EmulationRun ours("ansi.emu");
  testing::TestMachine& t = ours.Machine();
  Program& p = t.program();
  p.pc.crt.GotoXY(21, 8);
  t.com1().Queue("\x1b[6n");
  t.machine().ServiceIo();
  const std::uint64_t before = t.clock().SteadyMs();
  char ch = 0;
  std::uint16_t got = 0;
  ReceiveAndShow(p, ch, got);  // ESC, and the rest of the sequence as it waits for it
  EXPECT_EQ(t.clock().SteadyMs(), before) << "no byte was waited for";
  EXPECT_EQ(ours.Sent(), "\x1b[8;21R");
}

}  // namespace
}  // namespace quorvel
