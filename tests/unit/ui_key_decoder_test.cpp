/*
 * Checks how KeyDecoder turns the bytes of many terminals into 16-bit BIOS keys. A decoder hands
 * over the keys that are certain after each read, keeps an unfinished sequence while Waiting is
 * true, and gives it up on Flush. One table covers the known sequences and the ways they can be
 * split or broken off. The other tests cover the waiting state, endless and random input, and keys
 * learned from terminfo.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "ui/key_decoder.h"

// Last: terminfo's header defines capability names (lines, columns, ...) as macros.
#include <curses.h>
#include <term.h>

namespace quorvel {
namespace {

using Keys = std::vector<std::uint16_t>;
using ui::KeyDecoder;

constexpr std::uint16_t kEsc = 0x011B;
constexpr std::uint16_t Ext(std::uint8_t scanCode) {
  return pc::ExtendedKey(scanCode);
}
// Holds for F1 to F10, whose scan codes follow one another. F11 and F12 do not continue the row.
constexpr std::uint16_t F(int n) {
  return Ext(static_cast<std::uint8_t>(pc::scan::kF1 + n - 1));
}
// The cast keeps a char above 0x7F from being sign-extended into the scan code half.
constexpr std::uint16_t Ch(char c) {
  return pc::CharKey(static_cast<std::uint8_t>(c));
}
const std::uint16_t kUp = Ext(pc::scan::kUp);
const std::uint16_t kDown = Ext(pc::scan::kDown);
const std::uint16_t kLeft = Ext(pc::scan::kLeft);
const std::uint16_t kRight = Ext(pc::scan::kRight);
const std::uint16_t kHome = Ext(pc::scan::kHome);
const std::uint16_t kEnd = Ext(pc::scan::kEnd);

// Returns only the keys this read completed. What is unfinished stays in the decoder for the next
// call.
Keys Feed(KeyDecoder& decoder, std::string_view bytes) {
  Keys keys;
  decoder.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), keys);
  return keys;
}

// Gives four hex digits and a blank for each key, so a failed comparison can be read in the same
// form as the constants.
std::string Show(const Keys& keys) {
  std::string text;
  char buffer[8];
  for (std::uint16_t key : keys) {
    std::snprintf(buffer, sizeof buffer, "%04X ", key);
    text += buffer;
  }
  return text;
}

// Each read() of the terminal is one element of reads; flush: the wait for the rest of a
// sequence runs out after the last read.
struct Case {
  const char* name;
  std::vector<std::string> reads;
  bool flush;
  Keys keys;
};

// An ESC that ends a read is the Esc key at once, while ESC [ and ESC O wait for more. So the
// reads "\x1b[" and "A" give Up, but "\x1b" and "[A" give three separate keys.
TEST(KeyDecoder, TurnsTerminalBytesIntoBiosKeys) {
  // A modifier is dropped, so ESC [ 1 ; 5 A is plain Up. F11 and F12 are recognised and swallowed,
  // while an unknown sequence such as ESC [ 99 ~ comes out as its single bytes. UTF-8 becomes the
  // page's byte, as C3 A9 becomes 0x82, or is dropped if there is none. The pictures of bytes 1
  // and 0x7F are dropped too, since as keys those bytes would mean Ctrl-A and DEL.
  const Case cases[] = {
      {"letters and digits", {"aZ9 "}, false, {Ch('a'), Ch('Z'), Ch('9'), Ch(' ')}},
      {"control keys as their codes",
       {"\x01\x03\x09\x13\x11\x1a"},
       false,
       {Ch('\x01'), Ch('\x03'), Ch('\t'), Ch('\x13'), Ch('\x11'), Ch('\x1a')}},
      {"Enter, and a line feed counts as Enter", {"\r\n"}, false, {Ch('\r'), Ch('\r')}},
      {"Backspace as DEL or BS", {"\x7f\x08"}, false, {Ch('\b'), Ch('\b')}},
      {"lone Esc at once", {"\x1b"}, false, {kEsc}},
      {"two Esc", {"\x1b\x1b"}, false, {kEsc, kEsc}},
      {"Alt-letter is Esc, then the letter", {"\x1bx"}, false, {kEsc, Ch('x')}},
      {"Esc then a key sequence", {"\x1b\x1b[A"}, false, {kEsc, kUp}},
      {"F1..F4 of VT100 and xterm", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, false, {F(1), F(2), F(3), F(4)}},
      {"F1..F5 of VT220 and rxvt",
       {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
       false,
       {F(1), F(2), F(3), F(4), F(5)}},
      {"F1..F5 of the Linux console",
       {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
       false,
       {F(1), F(2), F(3), F(4), F(5)}},
      {"F6..F10",
       {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
       false,
       {F(6), F(7), F(8), F(9), F(10)}},
      {"F11 and F12 are no PC keys", {"\x1b[23~\x1b[24~a"}, false, {Ch('a')}},
      {"arrows in normal cursor mode",
       {"\x1b[A\x1b[B\x1b[C\x1b[D"},
       false,
       {kUp, kDown, kRight, kLeft}},
      {"arrows in application cursor mode",
       {"\x1bOA\x1bOB\x1bOC\x1bOD"},
       false,
       {kUp, kDown, kRight, kLeft}},
      {"Home of xterm, VT220, rxvt",
       {"\x1b[H\x1bOH\x1b[1~\x1b[7~"},
       false,
       {kHome, kHome, kHome, kHome}},
      {"End of xterm, VT220, rxvt",
       {"\x1b[F\x1bOF\x1b[4~\x1b[8~"},
       false,
       {kEnd, kEnd, kEnd, kEnd}},
      {"Ins, Del, PgUp, PgDn",
       {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"},
       false,
       {Ext(pc::scan::kInsert), Ext(pc::scan::kDelete), Ext(pc::scan::kPageUp),
        Ext(pc::scan::kPageDown)}},
      {"Shift-Tab", {"\x1b[Z"}, false, {Ext(0x0F)}},
      {"modified keys count as the plain key",
       {"\x1b[1;5A\x1b[1;2P\x1b[15;2~\x1b[3;5~\x1bO2Q\x1b[11^\x1b[1;3H"},
       false,
       {kUp, F(1), F(5), Ext(pc::scan::kDelete), F(2), F(1), kHome}},
      {"application keypad", {"\x1bOM\x1bOq\x1bOk"}, false, {Ch('\r'), Ch('1'), Ch('+')}},
      {"keys in one burst", {"a\x1b[Ab\x1bOPc"}, false, {Ch('a'), kUp, Ch('b'), F(1), Ch('c')}},
      {"sequence split over reads", {"\x1b[", "A"}, false, {kUp}},
      {"modified sequence split three ways", {"\x1b[1", ";5", "A"}, false, {kUp}},
      {"SS3 split", {"\x1bO", "P"}, false, {F(1)}},
      {"Linux F1 split after the second bracket", {"\x1b[[", "A"}, false, {F(1)}},
      {"a lone Esc read alone is the key, even if more follows",
       {"\x1b", "[A"},
       false,
       {kEsc, Ch('['), Ch('A')}},
      {"partial CSI that never ends", {"\x1b["}, true, {kEsc, Ch('[')}},
      {"partial modified key that never ends",
       {"\x1b[1;5"},
       true,
       {kEsc, Ch('['), Ch('1'), Ch(';'), Ch('5')}},
      {"partial SS3 that never ends", {"x\x1bO"}, true, {Ch('x'), kEsc, Ch('O')}},
      {"unknown sequence arrives as its bytes",
       {"\x1b[99~"},
       false,
       {kEsc, Ch('['), Ch('9'), Ch('9'), Ch('~')}},
      {"unknown SS3 arrives as its bytes", {"\x1bO5z"}, false, {kEsc, Ch('O'), Ch('5'), Ch('z')}},
      {"sequence cut short by a control key",
       {"\x1b[1\x03"},
       false,
       {kEsc, Ch('['), Ch('1'), Ch('\x03')}},
      {"UTF-8 with a CP437 glyph",
       {"\xc3\xa9\xc3\x9f\xe2\x94\x80\xe2\x96\x88\xc2\xa0"},
       false,
       {0x82, 0xE1, 0xC4, 0xDB, 0xFF}},
      {"look-alikes of sharp s and micro", {"\xce\xb2\xc2\xb5\xce\xbc"}, false, {0xE1, 0xE6, 0xE6}},
      {"UTF-8 without a CP437 glyph is dropped",
       {"a\xe2\x82\xac\xf0\x9f\x98\x80z"},
       false,
       {Ch('a'), Ch('z')}},
      {"a picture of a control code is not a control key", {"\xe2\x98\xba\xe2\x8c\x82"}, false, {}},
      {"UTF-8 split over reads", {"\xc3", "\xa9", "\xe2\x94", "\x80"}, false, {0x82, 0xC4}},
      {"UTF-8 that never ends is dropped", {"\xe2\x94"}, true, {}},
      {"stray and broken UTF-8 bytes are dropped",
       {"\xff"
        "a\xc3"
        "b\x80\xc0\xaf\xe0\x80\x80"
        "c"},
       false,
       {Ch('a'), Ch('b'), Ch('c')}},
      {"Esc then a UTF-8 character", {"\x1b\xc3\xa9"}, false, {kEsc, 0x82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, so nothing held over from one can change the next.
    KeyDecoder decoder;
    Keys keys;
    for (const std::string& read : c.reads) {
      Keys more = Feed(decoder, read);
      keys.insert(keys.end(), more.begin(), more.end());
    }
    if (c.flush) {
      // Shows that the case really ends inside a sequence, as otherwise Flush would have nothing
      // to do.
      EXPECT_TRUE(decoder.Waiting());
      decoder.Flush(keys);
    }
    EXPECT_EQ(Show(keys), Show(c.keys));
    // Holds for the cases without flush as well: after its last read, a complete input leaves
    // nothing pending.
    EXPECT_FALSE(decoder.Waiting());
  }
}

TEST(KeyDecoder, WaitsOnlyInsideASequence) {
  KeyDecoder decoder;
  EXPECT_EQ(Feed(decoder, "\x1b[1;"), Keys{});
  EXPECT_TRUE(decoder.Waiting());
  EXPECT_EQ(Feed(decoder, "2B"), Keys{kDown});
  EXPECT_FALSE(decoder.Waiting());
  EXPECT_EQ(Feed(decoder, "\x1b"), Keys{kEsc});
  EXPECT_FALSE(decoder.Waiting()) << "a lone Esc must not wait";
  Keys none;
  // The Esc has been handed over already, so a flush must not deliver it a second time.
  decoder.Flush(none);
  EXPECT_TRUE(none.empty());
}

TEST(KeyDecoder, NoInputMakesItHoldOnOrGrow) {
  // A sequence that never ends is given up at a bound, and anything at all, in any split,
  // ends with nothing waiting once the wait has run out.
  KeyDecoder decoder;
  // ESC, the bracket and 40 digits are 42 bytes. They come back as 42 keys, so giving up at the
  // bound loses nothing.
  Keys keys = Feed(decoder, "\x1b[" + std::string(40, '1'));
  EXPECT_FALSE(decoder.Waiting());
  EXPECT_EQ(keys.size(), 42u);

  // The fixed seed makes each run try the same inputs, so a failure can be repeated.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(1, 9);
  for (int round = 0; round < 200; ++round) {
    KeyDecoder fuzzed;
    std::string input;
    for (int i = 0; i < 64; ++i) {
      // Mostly the bytes of sequences, so that the decoder goes deep into them.
      const char interesting[] = "\x1b[O;1~A\xc3\xe2\x80";
      // sizeof counts the closing NUL of the literal, so one is taken off to leave its ten bytes.
      input += (byte(random) < 128) ? interesting[byte(random) % (sizeof interesting - 1)]
                                    : static_cast<char>(byte(random));
    }
    Keys out;
    for (std::size_t at = 0; at < input.size();) {
      // Cuts the input into reads of 1 to 9 bytes, the last one limited to what is left.
      std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(length(random)), input.size() - at);
      fuzzed.Feed(reinterpret_cast<const std::uint8_t*>(input.data() + at), n, out);
      at += n;
    }
    fuzzed.Flush(out);
    EXPECT_FALSE(fuzzed.Waiting());
    // A key takes at least one byte of input, so more keys than bytes would mean something was
    // delivered twice.
    EXPECT_LE(out.size(), input.size());
  }
}

TEST(KeyDecoder, LearnsTheKeysOfTheTerminalDescription) {
  // The ANSI description's Insert key is ESC [ L, which no common terminal sends.
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  int status = 0;
  // With a status pointer, setupterm returns an error for an unknown terminal. Without one it
  // would print a message and end the process.
  if (setupterm("ansi", fd, &status) != OK) {
    close(fd);
    GTEST_SKIP() << "no terminfo entry for ansi";
  }
  KeyDecoder plain;
  // Without the description, ESC [ L is unknown and arrives as three keys. The result below
  // therefore comes from the learned entry.
  EXPECT_EQ(Feed(plain, "\x1b[L"), (Keys{kEsc, Ch('['), Ch('L')}));
  KeyDecoder decoder;
  // Takes no terminal as an argument and works from the current one, so it belongs between
  // setupterm and del_curterm. The built-in sequences must go on working, which the ESC [ A below
  // checks.
  decoder.AddTerminfoKeys();
  EXPECT_EQ(Feed(decoder, "\x1b[L\x1b[A"), (Keys{Ext(pc::scan::kInsert), kUp}));
  del_curterm(cur_term);
  close(fd);
}

}  // namespace
}  // namespace quorvel
