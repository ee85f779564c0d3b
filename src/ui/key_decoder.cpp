#include "ui/key_decoder.h"

#include <curses.h>

#include <algorithm>

#include "base/control_codes.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"

namespace quorvel::ui {
namespace {

namespace scan = pc::scan;
using pc::CharKey;
using pc::ExtendedKey;

constexpr std::uint16_t kEscKey = 0x011B;  // scan code 1, character 27, as the BIOS gives it
// Shift-Tab: the BIOS gives it as an extended key with the Tab key's scan code.
constexpr std::uint16_t kBackTab = ExtendedKey(0x0F);
// A key the PC keyboard service does not report (F11, F12, the keypad 5 without Num Lock):
// its sequence is recognised so that it does not arrive as a handful of typed characters,
// and then dropped.
constexpr std::uint16_t kNoKey = 0;
// Longer than any key's sequence: a partial sequence that grows past this is not a key.
constexpr std::size_t kMaxSequenceBytes = 16;

constexpr std::uint16_t FunctionKey(int n) {
  return ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + n - 1));
}
constexpr std::uint16_t kUp = ExtendedKey(scan::kUp);
constexpr std::uint16_t kDown = ExtendedKey(scan::kDown);
constexpr std::uint16_t kLeft = ExtendedKey(scan::kLeft);
constexpr std::uint16_t kRight = ExtendedKey(scan::kRight);
constexpr std::uint16_t kHome = ExtendedKey(scan::kHome);
constexpr std::uint16_t kEnd = ExtendedKey(scan::kEnd);
constexpr std::uint16_t kPageUp = ExtendedKey(scan::kPageUp);
constexpr std::uint16_t kPageDown = ExtendedKey(scan::kPageDown);
constexpr std::uint16_t kInsert = ExtendedKey(scan::kInsert);
constexpr std::uint16_t kDelete = ExtendedKey(scan::kDelete);

struct KnownSequence {
  const char* bytes;
  std::uint16_t key;
};

// What xterm, VT220, the Linux console, rxvt and PuTTY send, in normal and in application
// cursor-key mode. A sequence with a modifier parameter (xterm's ESC [ 1 ; 5 A, ESC [ 15 ; 2 ~,
// rxvt's ESC [ 11 ^) is looked up without it, so Shift, Ctrl or Alt with a key give the key.
constexpr KnownSequence kKnownSequences[] = {
    // F1..F4: VT100 (SS3), VT220 and rxvt (CSI n ~), the Linux console, xterm with a modifier.
    {"\x1bOP", FunctionKey(1)},
    {"\x1bOQ", FunctionKey(2)},
    {"\x1bOR", FunctionKey(3)},
    {"\x1bOS", FunctionKey(4)},
    {"\x1b[11~", FunctionKey(1)},
    {"\x1b[12~", FunctionKey(2)},
    {"\x1b[13~", FunctionKey(3)},
    {"\x1b[14~", FunctionKey(4)},
    {"\x1b[[A", FunctionKey(1)},
    {"\x1b[[B", FunctionKey(2)},
    {"\x1b[[C", FunctionKey(3)},
    {"\x1b[[D", FunctionKey(4)},
    {"\x1b[[E", FunctionKey(5)},
    {"\x1b[P", FunctionKey(1)},
    {"\x1b[Q", FunctionKey(2)},
    {"\x1b[R", FunctionKey(3)},
    {"\x1b[S", FunctionKey(4)},
    {"\x1b[15~", FunctionKey(5)},
    {"\x1b[17~", FunctionKey(6)},
    {"\x1b[18~", FunctionKey(7)},
    {"\x1b[19~", FunctionKey(8)},
    {"\x1b[20~", FunctionKey(9)},
    {"\x1b[21~", FunctionKey(10)},
    {"\x1b[23~", kNoKey},  // F11
    {"\x1b[24~", kNoKey},  // F12
    // The cursor keys; rxvt sends lower-case finals for Shift (CSI) and Ctrl (SS3).
    {"\x1b[A", kUp},
    {"\x1b[B", kDown},
    {"\x1b[C", kRight},
    {"\x1b[D", kLeft},
    {"\x1bOA", kUp},
    {"\x1bOB", kDown},
    {"\x1bOC", kRight},
    {"\x1bOD", kLeft},
    {"\x1b[a", kUp},
    {"\x1b[b", kDown},
    {"\x1b[c", kRight},
    {"\x1b[d", kLeft},
    {"\x1bOa", kUp},
    {"\x1bOb", kDown},
    {"\x1bOc", kRight},
    {"\x1bOd", kLeft},
    // The editing keys.
    {"\x1b[H", kHome},
    {"\x1bOH", kHome},
    {"\x1b[1~", kHome},
    {"\x1b[7~", kHome},
    {"\x1b[F", kEnd},
    {"\x1bOF", kEnd},
    {"\x1b[4~", kEnd},
    {"\x1b[8~", kEnd},
    {"\x1b[2~", kInsert},
    {"\x1b[3~", kDelete},
    {"\x1b[5~", kPageUp},
    {"\x1b[6~", kPageDown},
    {"\x1b[Z", kBackTab},
    {"\x1b[E", kNoKey},  // the keypad 5
    {"\x1bOE", kNoKey},
    {"\x1b[G", kNoKey},
    // The numeric keypad in application mode, which a terminal may have been left in.
    {"\x1bOM", CharKey('\r')},
    {"\x1bOj", CharKey('*')},
    {"\x1bOk", CharKey('+')},
    {"\x1bOl", CharKey(',')},
    {"\x1bOm", CharKey('-')},
    {"\x1bOn", CharKey('.')},
    {"\x1bOo", CharKey('/')},
    {"\x1bOp", CharKey('0')},
    {"\x1bOq", CharKey('1')},
    {"\x1bOr", CharKey('2')},
    {"\x1bOs", CharKey('3')},
    {"\x1bOt", CharKey('4')},
    {"\x1bOu", CharKey('5')},
    {"\x1bOv", CharKey('6')},
    {"\x1bOw", CharKey('7')},
    {"\x1bOx", CharKey('8')},
    {"\x1bOy", CharKey('9')},
    {"\x1bOX", CharKey('=')},
};

// The terminfo capabilities of the keys, for the terminal curses runs on.
struct KeyCapability {
  const char* name;
  std::uint16_t key;
};
constexpr KeyCapability kKeyCapabilities[] = {
    {"kf1", FunctionKey(1)}, {"kf2", FunctionKey(2)},
    {"kf3", FunctionKey(3)}, {"kf4", FunctionKey(4)},
    {"kf5", FunctionKey(5)}, {"kf6", FunctionKey(6)},
    {"kf7", FunctionKey(7)}, {"kf8", FunctionKey(8)},
    {"kf9", FunctionKey(9)}, {"kf10", FunctionKey(10)},
    {"kf11", kNoKey},        {"kf12", kNoKey},
    {"kcuu1", kUp},          {"kcud1", kDown},
    {"kcub1", kLeft},        {"kcuf1", kRight},
    {"khome", kHome},        {"kend", kEnd},
    {"kpp", kPageUp},        {"knp", kPageDown},
    {"kich1", kInsert},      {"kdch1", kDelete},
    {"kcbt", kBackTab},
};

bool IsParameter(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// A byte typed on its own. Backspace sends DEL on most terminals, the PC key gives BS; a
// line feed (Ctrl-J, or Enter on a terminal that maps it) counts as Enter. A NUL (Ctrl-@,
// Ctrl-Space) stays key 0: terminal mode sends it as NUL. The PC's Ctrl-@ key, scan code 3,
// would go out as the scan code's character, ETX, and read as Ctrl-C by a poll.
std::uint16_t PlainKey(char c) {
  switch (c) {
    case kEscape:
      return kEscKey;
    case '\x7f':
      return CharKey('\b');
    case '\n':
      return CharKey('\r');
    default:
      return CharKey(static_cast<std::uint8_t>(c));
  }
}

// A complete CSI sequence as the table holds it: without the modifier parameter.
std::string CanonicalCsi(std::string_view sequence) {
  const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  const char final = sequence.back();
  if (!std::all_of(parameters.begin(), parameters.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == ';'; }))
    return std::string(sequence);
  const std::size_t semicolon = parameters.find(';');
  const std::string_view first = parameters.substr(0, semicolon);
  // rxvt marks Ctrl with '^', Shift with '$' and both with '@' instead of the '~'.
  if (final == '~' || final == '^' || final == '$' || final == '@')
    return "\x1b[" + std::string(first) + "~";
  if (semicolon != std::string_view::npos && first == "1" &&
      parameters.find(';', semicolon + 1) == std::string_view::npos)
    return std::string("\x1b[") + final;
  return std::string(sequence);
}

// The length of a UTF-8 sequence from its first byte; 0 when the byte cannot start one.
std::size_t Utf8Length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

KeyDecoder::KeyDecoder() {
  for (const KnownSequence& known : kKnownSequences)
    AddSequence(known.bytes, known.key);
}

void KeyDecoder::AddTerminfoKeys() {
  for (const KeyCapability& capability : kKeyCapabilities) {
    const char* bytes = tigetstr(capability.name);
    // Null: the terminal has no such key; -1: no terminal description at all.
    if (bytes == nullptr || bytes == reinterpret_cast<const char*>(-1)) continue;
    AddSequence(bytes, capability.key);
  }
}

void KeyDecoder::AddSequence(std::string bytes, std::uint16_t key) {
  // Keys that send a plain byte (Backspace as ^H or DEL) are decoded as that byte anyway.
  if (bytes.size() < 2 || bytes[0] != kEscape || bytes.size() > kMaxSequenceBytes) return;
  for (Sequence& known : sequences_) {
    if (known.bytes == bytes) {
      known.key = key;  // the terminal's own description wins
      return;
    }
  }
  sequences_.push_back({std::move(bytes), key});
}

const KeyDecoder::Sequence* KeyDecoder::Find(std::string_view bytes) const {
  for (const Sequence& known : sequences_)
    if (known.bytes == bytes) return &known;
  return nullptr;
}

// What the input from an ESC on (the rest of what has arrived) is: a complete key sequence
// (used bytes, key), the start of one that needs more bytes, a well-formed sequence of no key
// we know (its used bytes count as typed keys), or no sequence at all (the ESC is the Esc key).
KeyDecoder::Match KeyDecoder::MatchEscape(std::string_view rest, bool final, std::size_t& used,
                                          std::uint16_t& key) const {
  // Nothing after the ESC in this burst: a terminal sends a key's sequence in one write, so
  // this is the Esc key, and it must not wait.
  if (rest.size() == 1) return Match::NotSequence;

  const Sequence* complete = nullptr;
  bool longerPossible = false;
  for (const Sequence& known : sequences_) {
    if (rest.starts_with(known.bytes)) {
      if (!complete || known.bytes.size() > complete->bytes.size()) complete = &known;
    } else if (known.bytes.size() > rest.size() && known.bytes.starts_with(rest)) {
      longerPossible = true;
    }
  }
  if (longerPossible && !final) return Match::Partial;
  if (complete) {
    used = complete->bytes.size();
    key = complete->key;
    return Match::Complete;
  }

  // CSI and SS3 sequences by their syntax, so that modified keys are recognised and unknown
  // ones are taken whole.
  const bool csi = rest[1] == '[';
  if (!csi && rest[1] != 'O') return Match::NotSequence;
  std::size_t end = 2;
  if (csi) {
    while (end < rest.size() && IsParameter(rest[end]))
      ++end;
    while (end < rest.size() && IsIntermediate(rest[end]))
      ++end;
  } else {
    while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == ';'))
      ++end;
  }
  if (end >= kMaxSequenceBytes || (end < rest.size() && !IsFinal(rest[end]))) {
    used = end;  // too long, or cut short by a control byte
    return Match::Unknown;
  }
  if (end == rest.size()) return final ? Match::NotSequence : Match::Partial;
  used = end + 1;
  const std::string canonical =
      csi ? CanonicalCsi(rest.substr(0, used)) : std::string("\x1bO") + rest[end];
  if (const Sequence* known = Find(canonical)) {
    key = known->key;
    return Match::Complete;
  }
  return Match::Unknown;
}

void KeyDecoder::Decode(bool final, std::vector<std::uint16_t>& keys) {
  const std::string_view input(pending_);
  std::size_t at = 0;
  while (at < input.size()) {
    const char c = input[at];
    if (c == kEscape) {
      std::size_t used = 0;
      std::uint16_t key = kNoKey;
      const Match match = MatchEscape(input.substr(at), final, used, key);
      if (match == Match::Partial) break;
      if (match == Match::Complete) {
        if (key != kNoKey) keys.push_back(key);
        at += used;
      } else if (match == Match::Unknown) {
        for (std::size_t i = 0; i < used; ++i)
          keys.push_back(PlainKey(input[at + i]));
        at += used;
      } else {
        keys.push_back(kEscKey);
        ++at;
      }
      continue;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      keys.push_back(PlainKey(c));
      ++at;
      continue;
    }
    // A character typed in UTF-8: the PC has it when code page 437 has its glyph.
    const std::size_t length = Utf8Length(byte);
    std::size_t present = 1;
    while (present < length && at + present < input.size() && IsContinuation(input[at + present]))
      ++present;
    if (length == 0 || (present < length && at + present < input.size())) {
      ++at;  // not UTF-8: a stray byte is dropped, what follows it is looked at afresh
      continue;
    }
    if (present < length) {
      if (!final) break;  // the rest of the character is still on its way
      at = input.size();
      continue;
    }
    char32_t code = byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
      code = (code << 6) | (static_cast<std::uint8_t>(input[at + i]) & 0x3F);
    at += length;
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      continue;  // an overlong form or no character
    // A glyph of the control codes (U+263A is 0x01) is typed text, not a control key.
    if (auto cp437 = pc::UnicodeToCp437(code); cp437 && *cp437 >= 0x80)
      keys.push_back(CharKey(*cp437));
  }
  pending_.erase(0, at);
}

void KeyDecoder::Feed(const std::uint8_t* bytes, std::size_t size,
                      std::vector<std::uint16_t>& keys) {
  pending_.append(reinterpret_cast<const char*>(bytes), size);
  Decode(false, keys);
}

void KeyDecoder::Flush(std::vector<std::uint16_t>& keys) {
  Decode(true, keys);
}

}  // namespace quorvel::ui
