// Length-limited texts. Every text of the program has a maximum length (255 unless stated);
// assigning or appending past it cuts the value. Positions count from 1, as the program's
// own arithmetic does; a position outside the text reads as nothing rather than failing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

template <std::size_t Max>
class BoundedText {
  static_assert(Max >= 1 && Max <= 255, "a text holds at most 255 characters");

 public:
  BoundedText() = default;
  BoundedText(std::string_view s) { Assign(s); }  // NOLINT: texts convert like strings
  BoundedText(const char* s) { Assign(s); }       // NOLINT
  template <std::size_t Other>
  BoundedText(const BoundedText<Other>& other) {  // NOLINT
    Assign(other.View());
  }

  static constexpr std::size_t MaxLength() { return Max; }

  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return {chars_.data(), length_}; }
  std::string Str() const { return std::string(View()); }
  operator std::string_view() const { return View(); }  // NOLINT

  void Clear() { length_ = 0; }
  void Assign(std::string_view s) {
    length_ = std::min(s.size(), Max);
    std::copy_n(s.data(), length_, chars_.begin());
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
    Assign(other.View());
    return *this;
  }

  void Append(std::string_view s) {
    std::size_t n = std::min(s.size(), Max - length_);
    std::copy_n(s.data(), n, chars_.begin() + length_);
    length_ += n;
  }
  void Append(char c) {
    if (length_ < Max) chars_[length_++] = c;
  }
  BoundedText& operator+=(std::string_view s) {
    Append(s);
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
  // Removes up to count characters from a 1-based position.
  void Delete(std::size_t pos, std::size_t count) {
    if (pos < 1 || pos > length_) return;
    count = std::min(count, length_ - (pos - 1));
    std::copy(chars_.begin() + (pos - 1) + count, chars_.begin() + length_,
              chars_.begin() + (pos - 1));
    length_ -= count;
  }
  // Inserts before a 1-based position (Length()+1 appends); what passes the maximum is cut.
  void Insert(std::string_view s, std::size_t pos) {
    if (pos < 1) pos = 1;
    if (pos > length_ + 1) pos = length_ + 1;
    std::string joined(View().substr(0, pos - 1));
    joined.append(s);
    joined.append(View().substr(pos - 1));
    Assign(joined);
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
  void Truncate(std::size_t newLength) { length_ = std::min(length_, newLength); }

  friend bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }
  template <std::size_t Other>
  friend bool operator==(const BoundedText& a, const BoundedText<Other>& b) {
    return a.View() == b.View();
  }

 private:
  std::array<char, Max> chars_{};
  std::size_t length_ = 0;
};

using Text = BoundedText<255>;

}  // namespace quorvel
