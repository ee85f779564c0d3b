// Turns the bytes a terminal sends for its keys into BIOS key codes: F1..F10, the arrows,
// Home, End, PgUp, PgDn, Ins and Del become extended keys (scan code, character 0); control
// keys pass through as their codes; a lone Esc is a key of its own at once when nothing
// follows it in the same burst of input, or after a short wait when the burst was split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui {

class KeyDecoder {
 public:
  // How long a partial sequence waits for the rest before its bytes count as keys.
  static constexpr int kSequenceWaitMs = 30;

  // Knows the sequences of the common terminals (xterm, VT220, the Linux console, rxvt,
  // PuTTY) in both cursor-key modes.
  KeyDecoder();
  // Adds the key strings of the terminal that curses was started on (its terminfo entry).
  void AddTerminfoKeys();
  // Feeds one read() worth of bytes; completed keys are appended to keys.
  void Feed(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint16_t>& keys);
  // True while a partial sequence waits for more bytes.
  bool Waiting() const { return !pending_.empty(); }
  // The wait ran out: the partial sequence is given as keys (a lone Esc, Alt-letter, ...).
  void Flush(std::vector<std::uint16_t>& keys);

 private:
  struct Sequence {
    std::string bytes;
    std::uint16_t key;
  };
  enum class Match { Complete, Partial, Unknown, NotSequence };
  void AddSequence(std::string bytes, std::uint16_t key);
  const Sequence* Find(std::string_view bytes) const;
  Match MatchEscape(std::string_view bytes, bool final, std::size_t& used,
                    std::uint16_t& key) const;
  void Decode(bool final, std::vector<std::uint16_t>& keys);
  std::vector<Sequence> sequences_;
  std::string pending_;
};

}  // namespace quorvel::ui
