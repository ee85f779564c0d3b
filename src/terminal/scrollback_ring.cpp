/*
 * Stores screen rows in a block allocated on the first Push, and searches one row for text. A
 * row's number modulo kRows is its slot, so Push and Row agree without a separate head index.
 */
#include "terminal/scrollback_ring.h"

#include <cstring>
#include <new>

#include "base/text.h"

namespace quorvel {
namespace {

char Folded(std::uint8_t c) {
  return UpperLetter(static_cast<char>(c));
}

}  // namespace

void ScrollbackRing::Push(const std::uint8_t* cells) {
  if (!rows_) {
    rows_.reset(static_cast<std::uint8_t*>(std::calloc(kRows, kRowBytes)));
    if (!rows_) throw std::bad_alloc();
  }
  // Row 10,003 lands in slot 3 over row 3, and First() then becomes 4.
  std::memcpy(rows_.get() + (total_ % kRows) * kRowBytes, cells, kRowBytes);
  ++total_;
}

void ScrollbackRing::Clear() {
  rows_.reset();
  total_ = 0;
}

const std::uint8_t* ScrollbackRing::Row(std::uint64_t number) const {
  if (number < First() || number >= total_) return nullptr;
  return rows_.get() + (number % kRows) * kRowBytes;
}

int FindInRow(const std::uint8_t* cells, std::string_view text, int from) {
  const int length = static_cast<int>(text.size());
  if (length == 0 || length > ScrollbackRing::kColumns) return -1;
  // A text of 3 characters is last tried at column 77, so a match cannot run past the row.
  for (int column = from < 0 ? 0 : from; column + length <= ScrollbackRing::kColumns; ++column) {
    int i = 0;
    while (i < length &&
           Folded(cells[(column + i) * 2]) == Folded(static_cast<std::uint8_t>(text[i])))
      ++i;
    if (i == length) return column;
  }
  return -1;
}

}  // namespace quorvel
