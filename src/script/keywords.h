// The script's command words: the table of the 43 keywords in ascending character-code order,
// each with what it runs, and the lookup that finds the one a command line begins with.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "script/script_state.h"

namespace quorvel {

struct Program;

// A command takes its arguments from CurrentLine, as ExecuteCommand leaves it.
using CommandHandler = void (*)(Program& p, ScriptRunner& r);

// Command numbers: 1..43 are the table's entries; IF and ON TIMEOUT are recognised before
// the table is consulted.
namespace command {
constexpr int kIf = 0;
constexpr int kBegData = 2;
constexpr int kEcho = 11;
constexpr int kNoData = 28;
constexpr int kOnTimeout = 44;
constexpr int kCount = 45;
}  // namespace command

struct Keyword {
  std::string_view word;  // compared exactly and case-sensitively
  int number;             // 1..43
  // Characters removed from the start of the command before its arguments are read: past
  // the word's length, whatever stands there (the blank, or the blank and a letter or sign
  // that the syntax requires).
  std::uint8_t offset;
  CommandHandler handler;
};

extern const std::array<Keyword, 43> KeywordTable;

// The entry whose word the line begins with (the line may go on straight after it: SETTINGS
// is SET with the argument TINGS), or nullptr. probes, when given, counts the entries looked at.
const Keyword* LookupKeyword(std::string_view line, int* probes = nullptr);

// The handler of command number 0..44; a number outside that range does nothing.
CommandHandler CommandFor(int number);

}  // namespace quorvel
