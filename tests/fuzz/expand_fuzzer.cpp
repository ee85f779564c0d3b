// ExpandText on any line of up to 255 bytes, with text variables, counters, the INFILE line
// and received bytes taken from the same input: a result or a message, never a crash, a hang
// or a read outside a text. A counter reference without a number ends the program; that ends
// this input.
#include <cstddef>
#include <cstdint>

#include "expr/expand.h"
#include "expr/expression.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"

using namespace quorvel;

namespace {

void Reset(Program& p) {
  for (Text& v : p.shared.TextVariables)
    v.Clear();
  p.shared.Counters.fill(0);
  p.script.InFileLine.Clear();
  for (auto& position : p.serial.ReceiveRing)
    position = ' ';
  p.serial.RingHead = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = fuzz::FreshProgram();
  Reset(p);
  fuzz::Input input(data, size);
  Text line(input.ConsumeRandomLengthString(Text::MaxLength()));
  p.script.InFileLine = input.ConsumeRandomLengthString(Text::MaxLength());
  for (std::size_t i = 0; i < 4 && input.remaining_bytes() > 0; ++i)
    p.shared.TextVariables[i] = input.ConsumeRandomLengthString(Text::MaxLength());
  for (std::size_t i = 0; i < 4 && input.remaining_bytes() > 0; ++i)
    p.shared.Counters[i] = input.ConsumeIntegral<std::int16_t>();
  if (input.remaining_bytes() > 0) {
    const auto head = input.ConsumeIntegralInRange<std::uint16_t>(0, serial::kRingSize - 1);
    p.serial.RingHead = head;
    for (std::uint16_t at = head; input.remaining_bytes() > 0;) {
      at = static_cast<std::uint16_t>(at == 0 ? serial::kRingSize - 1 : at - 1);
      p.serial.ReceiveRing[at] = input.ConsumeIntegral<std::uint8_t>();
    }
  }

  try {
    ExpandText(p, line);
  } catch (const pc::ProcessExit& exit) {
    fuzz::Require(exit.Status() == kNoNumberExitStatus);
  }
  fuzz::Require(line.Length() <= Text::MaxLength());
  return 0;
}
