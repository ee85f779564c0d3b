// Length-limited texts. Every text of the program has a maximum length (255 unless stated);
// assigning or appending past it cuts the value. Positions count from 1, as the program's
// own arithmetic does; a position outside the text reads as nothing rather than failing.
//
// Each character also carries its origin: received from the line, or the program's own (typed,
// read from a file, written in a script). Copying a text to a text keeps the origins, so that
// what the remote sent stays marked through variables and expansions and is never taken for
// the script's own syntax; a text made from a plain string is all the program's own.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

template <std::size_t Max>
class BoundedText {
  // A text holds at most 255 characters; only the line a script is working on holds more
  // (LineText), so that a full-length value still fits between the quotes of its command.
  static_assert(Max >= 1 && Max <= 511, "a text holds at most 255 characters, a line 511");

 public:
  BoundedText() = default;
  BoundedText(std::string_view s) { Assign(s); }  // NOLINT: texts convert like strings
  BoundedText(const char* s) { Assign(s); }       // NOLINT
  template <std::size_t Other>
  BoundedText(const BoundedText<Other>& other) {  // NOLINT
    Assign(other);
  }

  static constexpr std::size_t MaxLength() { return Max; }

  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return {chars_.data(), length_}; }
  std::string Str() const { return std::string(View()); }
  operator std::string_view() const { return View(); }  // NOLINT

  void Clear() {
    length_ = 0;
    received_.reset();
  }
  void Assign(std::string_view s) {
    length_ = std::min(s.size(), Max);
    std::copy_n(s.data(), length_, chars_.begin());
    received_.reset();
  }
  template <std::size_t Other>
  void Assign(const BoundedText<Other>& other) {
    length_ = std::min(other.Length(), Max);
    std::copy_n(other.View().data(), length_, chars_.begin());
    received_ = MarksOf(other);
  }
  BoundedText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  BoundedText& operator=(const char* s) {
    Assign(s);
    return *this;
  }
  template <std::size_t Other>
  BoundedText& operator=(const BoundedText<Other>& other) {
    Assign(other);
    return *this;
  }

  void Append(std::string_view s) {
    std::size_t n = std::min(s.size(), Max - length_);
    std::copy_n(s.data(), n, chars_.begin() + length_);
    length_ += n;
  }
  template <std::size_t Other>
  void Append(const BoundedText<Other>& other) {
    Insert(other, length_ + 1);
  }
  void Append(char c) {
    if (length_ < Max) chars_[length_++] = c;
  }
  // A character that came from the line.
  void AppendReceived(char c) {
    if (length_ < Max) {
      received_.set(length_);
      chars_[length_++] = c;
    }
  }
  BoundedText& operator+=(std::string_view s) {
    Append(s);
    return *this;
  }
  template <std::size_t Other>
  BoundedText& operator+=(const BoundedText<Other>& other) {
    Append(other);
    return *this;
  }
  BoundedText& operator+=(char c) {
    Append(c);
    return *this;
  }

  // The character at a 1-based position; 0 outside the text.
  char At(std::size_t pos) const { return pos >= 1 && pos <= length_ ? chars_[pos - 1] : '\0'; }
  void SetAt(std::size_t pos, char c) {
    if (pos >= 1 && pos <= length_) chars_[pos - 1] = c;
  }
  char First() const { return At(1); }
  char Last() const { return At(length_); }

  // Up to count characters from a 1-based position; empty when the position is past the end.
  std::string_view Copy(std::size_t pos, std::size_t count) const {
    if (pos < 1 || pos > length_) return {};
    return View().substr(pos - 1, count);
  }
  // Up to count characters from a 1-based position as a text, their origins kept.
  BoundedText Sub(std::size_t pos, std::size_t count) const {
    BoundedText sub;
    if (pos < 1 || pos > length_) return sub;
    count = std::min(count, length_ - (pos - 1));
    sub.Assign(View().substr(pos - 1, count));
    sub.received_ = (received_ >> (pos - 1)) & LowBits(count);
    return sub;
  }
  // Removes up to count characters from a 1-based position.
  void Delete(std::size_t pos, std::size_t count) {
    if (pos < 1 || pos > length_) return;
    count = std::min(count, length_ - (pos - 1));
    std::copy(chars_.begin() + (pos - 1) + count, chars_.begin() + length_,
              chars_.begin() + (pos - 1));
    length_ -= count;
    const std::bitset<Max> before = LowBits(pos - 1);
    received_ = (received_ & before) | ((received_ >> count) & ~before);
  }
  // Inserts before a 1-based position (Length()+1 appends); what passes the maximum is cut.
  void Insert(std::string_view s, std::size_t pos) { InsertMarked(s, std::bitset<Max>(), pos); }
  template <std::size_t Other>
  void Insert(const BoundedText<Other>& other, std::size_t pos) {
    InsertMarked(other.View(), MarksOf(other), pos);
  }

  // Whether the character at a 1-based position came from the line (false outside the text).
  bool Received(std::size_t pos) const { return pos >= 1 && pos <= length_ && received_[pos - 1]; }
  bool AnyReceived() const { return received_.any(); }
  // Every character of the text came from the line.
  void MarkReceived() { received_ = LowBits(length_); }
  // The readers of a line's syntax see only the program's own characters: the character at a
  // position when it is the program's own, 0 otherwise; the first own c (0 when none); whether
  // the text begins with prefix in own characters; the own characters before the first one
  // that came from the line.
  char OwnAt(std::size_t pos) const { return Received(pos) ? '\0' : At(pos); }
  std::size_t OwnPos(char c) const { return OwnPos(c, 1); }
  std::size_t OwnPos(char c, std::size_t from) const {
    for (std::size_t at = from < 1 ? 0 : from - 1; at < length_; ++at)
      if (chars_[at] == c && !received_[at]) return at + 1;
    return 0;
  }
  std::size_t OwnPos(std::string_view needle) const {
    if (needle.empty()) return 0;
    for (auto at = View().find(needle); at != std::string_view::npos;
         at = View().find(needle, at + 1))
      if (OwnRun(at + 1, needle.size())) return at + 1;
    return 0;
  }
  bool OwnStartsWith(std::string_view prefix) const {
    return View().starts_with(prefix) && OwnRun(1, prefix.size());
  }
  // Whether count characters from a 1-based position are all the program's own.
  bool OwnRun(std::size_t pos, std::size_t count) const {
    if (!received_.any()) return true;
    for (std::size_t i = pos; i < pos + count && i <= length_; ++i)
      if (received_[i - 1]) return false;
    return true;
  }
  std::size_t OwnPrefixLength() const {
    if (!received_.any()) return length_;
    std::size_t n = 0;
    while (n < length_ && !received_[n])
      ++n;
    return n;
  }
  // The 1-based position of the first occurrence of needle, 0 when absent.
  std::size_t Pos(std::string_view needle) const {
    if (needle.empty()) return 0;
    auto at = View().find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  std::size_t Pos(char c) const {
    auto at = View().find(c);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  void Truncate(std::size_t newLength) {
    length_ = std::min(length_, newLength);
    received_ &= LowBits(length_);
  }

  friend bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }
  template <std::size_t Other>
  friend bool operator==(const BoundedText& a, const BoundedText<Other>& b) {
    return a.View() == b.View();
  }

 private:
  template <std::size_t>
  friend class BoundedText;

  // The origins of another text's characters, as far as this one holds them.
  template <std::size_t Other>
  static std::bitset<Max> MarksOf(const BoundedText<Other>& other) {
    if constexpr (Other == Max) {
      return other.received_;
    } else {
      std::bitset<Max> marks;
      if (!other.received_.any()) return marks;
      for (std::size_t i = 0; i < std::min(other.length_, Max); ++i)
        if (other.received_[i]) marks.set(i);
      return marks;
    }
  }
  // The positions 0..n-1 (n <= Max).
  static std::bitset<Max> LowBits(std::size_t n) {
    return n >= Max ? ~std::bitset<Max>() : ~(~std::bitset<Max>() << n);
  }
  void InsertMarked(std::string_view s, const std::bitset<Max>& marks, std::size_t pos) {
    if (pos < 1) pos = 1;
    if (pos > length_ + 1) pos = length_ + 1;
    std::string joined(View().substr(0, pos - 1));
    joined.append(s);
    joined.append(View().substr(pos - 1));
    const std::bitset<Max> before = LowBits(pos - 1);
    const std::size_t inserted = std::min(s.size(), Max);
    std::bitset<Max> received = (received_ & before) | ((received_ & ~before) << inserted) |
                                ((marks & LowBits(inserted)) << (pos - 1));
    Assign(joined);
    received_ = received & LowBits(length_);
  }

  std::array<char, Max> chars_{};
  std::size_t length_ = 0;
  std::bitset<Max> received_;  // bit i: the character at position i + 1 came from the line
};

using Text = BoundedText<255>;
// The command-file or script line being worked on, expanded: its values are texts of 255, the
// syntax around them may take it past that.
using LineText = BoundedText<511>;

// A letter a-z in upper case, every other character as it is: the program's letters are
// ASCII whatever the locale says.
constexpr char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace quorvel
