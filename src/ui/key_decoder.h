// Turns the bytes a terminal sends for its keys into BIOS key codes: F1..F10, the arrows,
// Home, End, PgUp, PgDn, Ins and Del become extended keys (scan code, character 0); control
// keys pass through as their codes; a lone Esc is a key of its own at once when nothing
// follows it in the same burst of input, or after a short wait when the burst was split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::ui {

class KeyDecoder {
 public:
  // How long a partial sequence waits for the rest before its bytes count as keys.
  static constexpr int kSequenceWaitMs = 30;

  KeyDecoder();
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
  void AddSequence(std::string bytes, std::uint16_t key);
  std::vector<Sequence> sequences_;
  std::string pending_;
};

}  // namespace quorvel::ui
