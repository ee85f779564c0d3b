// The shipped ANSI file against a reference terminal (libvterm): byte streams of the kind
// bulletin boards send go through terminal mode with ansi.emu loaded, and through libvterm
// with every byte shown as the program shows it (bit 7 cleared, control characters that
// neither terminal acts on as their PC glyphs). The two screens are compared cell by cell.
//
// Only what the file claims is compared: characters and the cursor always; colours only for
// streams without ESC [ ... m, which the program does not follow (see the README).
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

#include "emulation_run.h"
#include "pc/cp437.h"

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
std::string ForReference(std::string_view bytes, bool eightBit) {
  std::string out;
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
        out += bytes[++i];
        while (i + 1 < bytes.size()) {
          const char b = bytes[++i];
          out += b;
          if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) break;
        }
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

struct Stream {
  const char* name;
  std::string bytes;
  bool colours;           // no ESC [ ... m in it: the colours are compared too
  bool eightBit = false;  // shown with bytes 128..255 as the PC's glyphs
};

TEST(AnsiReference, ScreensMatchLibvterm) {
  const Stream streams[] = {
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
      {"bit 7 cleared, NUL and DEL dropped", "\xC1\xE2\x80\x00\x7f\xFF!", true},
      {"sequences that change nothing", "ab\x1b[?7h\x1b[1m\x1b[?25lcd\x1b[c", false},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    EmulationRun ours("ansi.emu");
    ours.Machine().program().terminal.EightBitText = s.eightBit;
    ours.Receive(s.bytes);
    Reference reference;
    reference.Feed(ForReference(s.bytes, s.eightBit));
    const std::uint8_t plain = ours.Attr(kColumns, kRows);  // a cell nothing was written to
    int differences = 0;
    for (int row = 1; row <= kRows; ++row) {
      const std::string shown = ours.Row(row);
      for (int column = 1; column <= kColumns; ++column) {
        const char32_t glyph = pc::Cp437ToUnicode(
            static_cast<std::uint8_t>(shown[static_cast<std::size_t>(column - 1)]));
        const bool same = glyph == reference.Glyph(column, row) &&
                          (!s.colours || (ours.Attr(column, row) == plain) ==
                                             reference.DefaultColours(column, row));
        if (!same && ++differences <= 5)
          ADD_FAILURE() << "row " << row << " column " << column << ": ours U+" << std::hex
                        << static_cast<std::uint32_t>(glyph) << ", reference U+"
                        << static_cast<std::uint32_t>(reference.Glyph(column, row)) << std::dec
                        << "\nours row: " << shown;
      }
    }
    const VTermPos cursor = reference.Cursor();
    EXPECT_EQ(ours.Column(), cursor.col + 1);
    EXPECT_EQ(ours.RowNow(), cursor.row + 1);
  }
}

// What the program answers to ESC [ c, whatever the parameters.
TEST(AnsiReference, DeviceAttributesAreAnswered) {
  EmulationRun ours("ansi.emu");
  ours.Receive("\x1b[c\x1b[0c");
  EXPECT_EQ(ours.Sent(), "\x1b[?1;0c\x1b[?1;0c");
}

}  // namespace
}  // namespace quorvel
