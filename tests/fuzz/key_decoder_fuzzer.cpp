// The key decoder on any bytes from the terminal, in reads of any length with the wait for
// the rest of a sequence running out at any point, and the same bytes again in one read:
// never a crash, never more keys than bytes, every key a character, Esc or an extended key,
// and nothing left waiting once the wait has run out. (The keys may differ between the two:
// an Esc that ends a read is a key of its own at once.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "ui/key_decoder.h"

using namespace quorvel;

namespace {

void RequireKeysWellFormed(const std::vector<std::uint16_t>& keys) {
  for (std::uint16_t key : keys)
    fuzz::Require(key <= 0xFF || (key & 0xFF) == 0x00 || key == 0x011B);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  ui::KeyDecoder split;
  std::vector<std::uint16_t> keys;
  std::string all;
  while (in.remaining_bytes() > 0) {
    const std::string read = in.ConsumeRandomLengthString(16);
    all += read;
    split.Feed(reinterpret_cast<const std::uint8_t*>(read.data()), read.size(), keys);
    if (in.ConsumeBool() && split.Waiting()) split.Flush(keys);  // the wait ran out
  }
  split.Flush(keys);
  fuzz::Require(!split.Waiting());
  fuzz::Require(keys.size() <= all.size());
  RequireKeysWellFormed(keys);

  ui::KeyDecoder whole;
  std::vector<std::uint16_t> wholeKeys;
  whole.Feed(reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), wholeKeys);
  whole.Flush(wholeKeys);
  fuzz::Require(!whole.Waiting());
  fuzz::Require(wholeKeys.size() <= all.size());
  RequireKeysWellFormed(wholeKeys);
  return 0;
}
