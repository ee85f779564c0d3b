// GETEXPR and GETINT on any text of up to 255 bytes and any start position: a value or a
// message, never a crash, a hang or a read outside the text. The first byte is the start
// position, the rest the text. GETINT may end the program; that ends this input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "expr/expression.h"
#include "fuzz_machine.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Program& p = fuzz::FreshProgram();
  const int start = data[0];
  const Text text(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const Text before = text;
  const int length = static_cast<int>(text.Length());
  const int first = start < 1 ? 1 : start;

  std::int16_t value = 0;
  int end = -1;
  GETEXPR(p, start, text, value, end);
  fuzz::Require(text == before);
  fuzz::Require(end >= first && end <= (first > length ? first : length + 1));

  try {
    int last = -1;
    GETINT(p, start, text, value, last);
    fuzz::Require(last >= first && last <= length);
  } catch (const pc::ProcessExit& exit) {
    fuzz::Require(exit.Status() == kNoNumberExitStatus);
  }
  return 0;
}
