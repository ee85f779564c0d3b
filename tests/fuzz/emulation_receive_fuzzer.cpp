// The emulation's push parser alone, with any received bytes: the first byte picks tables
// like the shipped files' (the full ANSI action, the classic action 20, VT52) or tables
// made of the bytes after it; the rest goes in a byte at a time. Every step that comes out
// is one the display can do as it stands (numbers within their limits, a count it can
// repeat, an answer of the program's own), and after the input the parser can always be
// given up and then takes text as text again: never a crash or a hang.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz_machine.h"
#include "terminal/emulation_parser.h"
#include "terminal/terminal_state.h"

using namespace quorvel;

namespace {

constexpr std::size_t kCodes = 127;

void Entry(std::array<ActionEntry, 128>& table, char code, int action) {
  table[static_cast<std::uint8_t>(code)] = {1, static_cast<std::int16_t>(action)};
}

EmulationState Full() {
  EmulationState e;
  Entry(e.ReceiveTable, 27, 10);
  Entry(e.ReceiveTable, 12, 1);
  for (auto [code, action] : {std::pair{'[', 24},
                              {'7', 26},
                              {'8', 27},
                              {'M', 28},
                              {'D', 29},
                              {'E', 30},
                              {'(', 31},
                              {')', 31}})
    Entry(e.LeadInTable, code, action);
  return e;
}

EmulationState Plain() {
  EmulationState e;
  Entry(e.ReceiveTable, 27, 10);
  Entry(e.ReceiveTable, 12, 1);
  for (auto [code, action] :
       {std::pair{'[', 20}, {'A', 13}, {'B', 14}, {'C', 11}, {'D', 12}, {'L', 3}, {'M', 2}})
    Entry(e.LeadInTable, code, action);
  return e;
}

EmulationState Vt52() {
  EmulationState e;
  Entry(e.ReceiveTable, 27, 10);
  for (auto [code, action] : {std::pair{'Y', 4},
                              {'A', 13},
                              {'B', 14},
                              {'C', 11},
                              {'D', 12},
                              {'H', 8},
                              {'J', 5},
                              {'K', 0}})
    Entry(e.LeadInTable, code, action);
  e.CursorOffset = 32;
  e.RowFirst = true;
  return e;
}

// The tables from the input: a byte per code, bit 0 its presence, the rest its action.
EmulationState TablesFrom(const std::uint8_t*& data, std::size_t& size) {
  EmulationState e;
  auto fill = [&](std::array<ActionEntry, 128>& table) {
    for (std::size_t code = 1; code <= kCodes && size > 0; ++code, ++data, --size)
      table[code] = {static_cast<std::uint8_t>(*data & 1), static_cast<std::int16_t>(*data >> 1)};
  };
  fill(e.ReceiveTable);
  fill(e.LeadInTable);
  if (size >= 2) {
    e.CursorOffset = data[0];
    e.RowFirst = data[1] & 4;
    data += 2;
    size -= 2;
  }
  return e;
}

void RequireSound(const EmulationStep& step) {
  using Kind = EmulationStep::Kind;
  switch (step.kind) {
    case Kind::kAction:
      fuzz::Require(step.count >= 1 && step.count <= 32767);
      break;
    case Kind::kCursorTo:
      // a 16-bit number less the offset, or a sequence's 16-bit number
      fuzz::Require(step.column >= -32768 && step.column <= 32767);
      fuzz::Require(step.row >= -32768 && step.row <= 32767);
      break;
    case Kind::kSend:
      fuzz::Require(!step.text.empty() && step.text.size() <= 16);
      break;
    case Kind::kAnsi:
      fuzz::Require(step.final >= 0x40 && step.final <= 0x7E);
      fuzz::Require(step.numberCount <= emulation::kAnsiParameterLimit);
      fuzz::Require(step.numberCount == 0 || step.numbers != nullptr);
      for (std::size_t i = 0; i < step.numberCount; ++i)
        fuzz::Require(step.numbers[i] <= emulation::kAnsiNumberLimit);
      break;
    case Kind::kCharacterSet:
      fuzz::Require(step.set == 0 || step.set == 1);
      break;
    case Kind::kNone:
    case Kind::kShow:
    case Kind::kNewLineKept:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = *data++ % 4;
  --size;
  static const EmulationState kFull = Full(), kPlain = Plain(), kVt52 = Vt52();
  EmulationState fromInput;
  if (pick == 3) fromInput = TablesFrom(data, size);
  const EmulationState& tables = pick == 0   ? kFull
                                 : pick == 1 ? kPlain
                                 : pick == 2 ? kVt52
                                             : fromInput;
  EmulationParser parser;
  for (std::size_t i = 0; i < size; ++i)
    RequireSound(parser.Push(data[i], tables));
  parser.GiveUp();
  fuzz::Require(!parser.Pending());
  // After giving up, a byte without an entry is text again.
  for (std::uint8_t c = 1; c < 128; ++c) {
    if (tables.ReceiveTable[c].present) continue;
    fuzz::Require(parser.Push(c, tables).kind == EmulationStep::Kind::kShow);
    break;
  }
  return 0;
}
