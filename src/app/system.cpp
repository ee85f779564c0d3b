/*
 * Gives the rest of the program its view of files, environment and clock, read through the
 * emulated DOS and its memory. The elapsed-seconds clock has a single start time, kept in the
 * console state, so a restart by one caller moves it for every other.
 */
#include "app/system.h"

#include "app/program.h"

namespace quorvel {
namespace {

constexpr std::size_t kEnvNameLimit = 12;  // names are compared by their first 12 characters

// Two decimal digits, a space turned into '0' as the DOS texts have it.
void AppendTwoDigits(BoundedText<8>& out, int value) {
  // Keeps the result at two digits: 7 gives "07", 123 gives "23".
  value %= 100;
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

bool FileExists(Program& p, std::string_view name) {
  pc::DirectoryEntry entry;
  return p.pc.dos.FindFirst(name, pc::dos::kArchive, entry) == pc::dos::kOk;
}

void UpperCase(Text& text) {
  for (std::size_t i = 1; i <= text.Length(); ++i) {
    const char c = text.At(i);
    // SetAt changes the character alone, so its received mark survives.
    if (c != UpperLetter(c)) text.SetAt(i, UpperLetter(c));
  }
}

// Walks the NUL-ended entries until an empty one or the size limit. An absent name and an empty
// value both give an empty text.
Text GetEnvValue(Program& p, std::string_view name) {
  const pc::Memory& memory = p.pc.machine.memory;
  std::uint32_t at = pc::Memory::Linear(p.pc.dos.EnvironmentSegment(), 0);
  const std::uint32_t end = at + pc::dos::kEnvironmentLimit;
  while (at < end && *memory.At(at) != 0) {
    std::string entry;
    while (at < end && *memory.At(at) != 0)
      entry += static_cast<char>(*memory.At(at++));
    ++at;  // the NUL
    auto equals = entry.find('=');
    std::string_view entryName = std::string_view(entry).substr(0, equals);
    // Only the entry's name is cut, so a requested name longer than 12 characters matches nothing.
    // Case counts, and the first match wins.
    entryName = entryName.substr(0, kEnvNameLimit);
    if (entryName == name)
      return Text(equals == std::string::npos ? std::string_view{}
                                              : std::string_view(entry).substr(equals + 1));
  }
  return Text();
}

BoundedText<8> TimeText(Program& p) {
  pc::DosTime t = p.pc.dos.GetTime();
  BoundedText<8> out;
  AppendTwoDigits(out, t.hour);
  out += ':';
  AppendTwoDigits(out, t.minute);
  out += ':';
  AppendTwoDigits(out, t.second);
  return out;
}

BoundedText<8> DateText(Program& p) {
  pc::DosDate d = p.pc.dos.GetDate();
  BoundedText<8> out;
  AppendTwoDigits(out, d.month);
  out += '/';
  AppendTwoDigits(out, d.day);
  out += '/';
  AppendTwoDigits(out, d.year % 100);  // the four-digit year without its first two
  return out;
}

double SecondsSinceMidnight(Program& p) {
  pc::DosTime t = p.pc.dos.GetTime();
  return t.hour * 3600.0 + t.minute * 60.0 + t.second;
}

double ElapsedSeconds(Program& p, bool restart) {
  if (restart) p.console.ClockStart = SecondsSinceMidnight(p);
  double elapsed = SecondsSinceMidnight(p) - p.console.ClockStart;
  // From 23:59:50 (86390) to 00:00:05 (5) the difference is -86385, which becomes 15. Only one
  // midnight can be made up for, so a span must stay under a day.
  if (elapsed < 0) elapsed += 86400;  // midnight has passed since the start
  return elapsed;
}

}  // namespace quorvel
