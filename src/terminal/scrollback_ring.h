// The rows that have left the terminal's screen at the top, newest last, each as the screen
// held it: 80 cells of a character and its attribute. The ring keeps the last 10,000; its
// memory (1.6 MB when full) is taken from the system zeroed on the first row, so a session
// that never scrolls costs nothing, and one that does grows only as rows come.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace quorvel {

class ScrollbackRing {
 public:
  static constexpr std::size_t kRows = 10'000;
  static constexpr int kColumns = 80;
  static constexpr std::size_t kRowBytes = kColumns * 2;

  // A row of kColumns cells (character, attribute), as screen memory holds one.
  void Push(const std::uint8_t* cells);
  void Clear();

  // Rows are numbered from 0, the first ever kept; the ring holds First() .. Total() - 1.
  std::uint64_t Total() const { return total_; }
  std::uint64_t First() const { return total_ > kRows ? total_ - kRows : 0; }
  std::size_t Size() const { return static_cast<std::size_t>(total_ - First()); }
  // Null for a row the ring does not hold (not yet, or overwritten since).
  const std::uint8_t* Row(std::uint64_t number) const;

 private:
  struct Free {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<std::uint8_t[], Free> rows_;
  std::uint64_t total_ = 0;
};

// The column (0-based) where text first stands in a row of cells, from column from on; ASCII
// letters match either case. -1 when it is not there (an empty text is not looked for).
int FindInRow(const std::uint8_t* cells, std::string_view text, int from = 0);

}  // namespace quorvel
