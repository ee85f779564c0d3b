#include "expr/expand.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/program.h"
#include "app/system.h"
#include "expr/expression.h"
#include "expr/hex.h"
#include "script/line_processing.h"

namespace quorvel {
namespace {

constexpr std::array<const char*, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr int kReceivedTextLength = 200;

// One top-level expansion: the references expanded so far, counted over every nested pass,
// and whether a value had to be cut to fit the line.
struct Expansion {
  Program& p;
  int references = 0;
  bool stopped = false;
  bool cut = false;
};

int Length(const LineText& text) {
  return static_cast<int>(text.Length());
}

// The position of the first c at or after from, counted from there (1 = at from), 0 when
// there is none. The steps that look for a ")" or a quote go on with the 0 when it is missing.
// Only the line's own characters count: a ")" or a quote that came from the line is text.
int FindFrom(const LineText& text, char c, int from) {
  if (from < 1 || from > Length(text)) return 0;
  const std::size_t at = text.OwnPos(c, static_cast<std::size_t>(from));
  return at == 0 ? 0 : static_cast<int>(at) - from + 1;
}

// Removes count characters at pos; a count of 0 or less removes nothing.
void Remove(LineText& text, int pos, int count) {
  if (pos >= 1 && count > 0)
    text.Delete(static_cast<std::size_t>(pos), static_cast<std::size_t>(count));
}

// count characters from pos as a copy (the text changes around it); none when count <= 0.
std::string CopyOf(std::string_view text, int pos, int count) {
  if (pos < 1 || count <= 0 || static_cast<std::size_t>(pos) > text.size()) return {};
  return std::string(
      text.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(count)));
}

// A value inserted at pos, its characters' origins kept; what passes 255 characters is cut,
// and the expansion says so once it is done.
template <typename Value>
void InsertAt(Expansion& x, LineText& text, const Value& value, int pos) {
  if (text.Length() + std::string_view(value).size() > LineText::MaxLength()) x.cut = true;
  text.Insert(value, static_cast<std::size_t>(std::max(pos, 1)));
}

// A built-in's name in the line's own characters: one that came from the line names nothing.
bool NameAt(const LineText& text, int pos, std::string_view name) {
  return pos >= 1 && text.Copy(static_cast<std::size_t>(pos), name.size()) == name &&
         text.OwnRun(static_cast<std::size_t>(pos), name.size());
}

bool IsValidIndex(int n) {
  return n >= 0 && n < kTextVariableCount;
}

// Each occurrence of marker (a "|" and one more character) gets the character second instead.
// The new pair never makes a new occurrence before the next place to look, so one scan does
// what replacing the first occurrence again and again would.
// Markers that came from the line are text, and stay as they came.
void ReplaceMarkers(LineText& text, std::string_view marker, char second) {
  for (std::size_t at = text.View().find(marker); at != std::string_view::npos;
       at = text.View().find(marker, at + 2))
    if (text.OwnRun(at + 1, 2)) text.SetAt(at + 2, second);
}

// The last step of every pass: "|$" becomes "|%".
void UnprotectMarkers(LineText& text) {
  ReplaceMarkers(text, "|$", '%');
}

// Each number right-aligned in at least four characters: "8192:   0".
std::string AddressText(pc::FarPointer at) {
  auto padded = [](std::uint16_t n) {
    std::string s = std::to_string(n);
    return std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s;
  };
  return padded(at.segment) + ":" + padded(at.offset);
}

// The 200 bytes stored last in the receive ring, oldest first, bit 7 cleared. RingHead is
// read once; the receive handler may go on storing meanwhile, as it may on the real PC.
std::string ReceivedText(Program& p) {
  const int size = serial::kRingSize;
  const int head = p.serial.RingHead % size;
  std::string received(kReceivedTextLength, ' ');
  for (int i = 0; i < kReceivedTextLength; ++i) {
    int at = (head - kReceivedTextLength + i + size) % size;
    std::uint8_t b = p.serial.ReceiveRing[static_cast<std::size_t>(at)];
    received[static_cast<std::size_t>(i)] = static_cast<char>(b & 0x7F);
  }
  return received;
}

void Pass(Expansion& x, LineText& text);

// A complete expansion of the whole text before the rest of a case; false when the line's
// limit was reached, and the case then stops where it is.
bool NestedPass(Expansion& x, LineText& text) {
  Pass(x, text);
  return !x.stopped;
}

// COPY("text",start,count): part of the quoted text, its characters' origins kept.
void ExpandCopy(Expansion& x, LineText& text, int at) {
  Program& p = x.p;
  Remove(text, at, FindFrom(text, '"', at));
  int close = FindFrom(text, '"', at);
  const LineText quoted =
      close > 1 ? text.Sub(static_cast<std::size_t>(at), static_cast<std::size_t>(close - 1))
                : LineText();
  Remove(text, at, close + 1);  // the text, its quote and the comma after it
  std::int16_t first = 0;
  std::int16_t count = 0;
  int end = 0;
  GETEXPR(p, at, text, first, end);
  Remove(text, at, end - at + 1);  // the expression and its comma
  GETEXPR(p, at, text, count, end);
  Remove(text, at, end - at);  // the expression and its ")"
  const LineText part = count > 0 ? quoted.Sub(static_cast<std::size_t>(std::max<int>(first, 1)),
                                               static_cast<std::size_t>(count))
                                  : LineText();
  InsertAt(x, text, part, at);
}

// The position built-in: where the quoted text first stands in the text after it.
void ExpandPosition(Expansion& x, LineText& text, int at) {
  Remove(text, at, FindFrom(text, '"', at));
  int k = FindFrom(text, '"', at) - 1;
  std::string wanted = CopyOf(text.View(), at, k);
  int from = at + k + 2;  // after the closing quote and the comma
  std::string searched = CopyOf(text.View(), from, FindFrom(text, ')', from) - 1);
  std::size_t found = searched.find(wanted);
  int number = wanted.empty() ? 1 : found == std::string::npos ? 0 : static_cast<int>(found) + 1;
  Remove(text, at, FindFrom(text, ')', at));
  InsertAt(x, text, std::to_string(number), at);
}

// The text up to the first ")" at or after at, removed with the ")". A name or a number that
// came from the line is no argument of the script's: the built-in gets an empty one.
std::string TakeArgument(LineText& text, int at) {
  int close = FindFrom(text, ')', at);
  const LineText argument =
      close > 1 ? text.Sub(static_cast<std::size_t>(at), static_cast<std::size_t>(close - 1))
                : LineText();
  Remove(text, at, close);
  return argument.AnyReceived() ? std::string() : argument.Str();
}

// The value of GETEXPR at at, removed with the one character after its end.
std::uint16_t TakeExpression(Program& p, LineText& text, int at) {
  std::int16_t value = 0;
  int end = 0;
  GETEXPR(p, at, text, value, end);
  Remove(text, at, end - at + 1);
  return static_cast<std::uint16_t>(value);
}

void ExpandDateOrTime(Expansion& x, LineText& text, int at) {
  Program& p = x.p;
  if (NameAt(text, at, "DATE")) {
    Remove(text, at, Taken("DATE"));
    InsertAt(x, text, DateText(p), at);
  }
  if (NameAt(text, at, "TIME")) {
    Remove(text, at, Taken("TIME"));
    InsertAt(x, text, TimeText(p), at);
  }
  if (NameAt(text, at, "DAY")) {
    Remove(text, at, Taken("DAY"));
    InsertAt(x, text, DayName(p), at);
  }
  if (NameAt(text, at, "DECM")) {
    Remove(text, at, Taken("DECM("));
    InsertAt(x, text, std::to_string(HexToDecimal(TakeArgument(text, at))), at);
  }
}

// The reference whose marker stood at at (and is gone).
void ExpandReference(Expansion& x, LineText& text, int at) {
  Program& p = x.p;
  if (at > Length(text)) return;  // the marker ended the text
  // What came from the line names no reference: only the marker is gone.
  const char c = text.OwnAt(static_cast<std::size_t>(at));
  if (c >= '0' && c <= '9') {
    if (!NestedPass(x, text)) return;
    std::int16_t n = 0;
    int last = at;
    GETINT(p, at, text, n, last);
    Remove(text, at, last - at + 1);
    if (IsValidIndex(n)) InsertAt(x, text, p.shared.TextVariables[static_cast<std::size_t>(n)], at);
    return;
  }
  switch (c) {
    case '|':
      // Two markers in a row: what the nested pass leaves here is read as the rest of one.
      if (text.OwnAt(static_cast<std::size_t>(at) + 1) != '%') return;
      if (!NestedPass(x, text)) return;
      InsertAt(x, text, std::string_view("|%"), at);
      return;
    case 'A':
      Remove(text, at, Taken("ADDR"));
      StoreTextVariablesInMemory(p);
      InsertAt(x, text, AddressText(kTextVariablesAddress), at);
      return;
    case 'B': {
      // What the remote sent is data: it goes in marked as received, so that a "|%" in it
      // runs no built-in of ours (a remote could read the environment back) and a bar or a
      // quote in it is no syntax of the line.
      Text received(ReceivedText(p));
      received.MarkReceived();
      Remove(text, at, Taken("BUFFER"));
      InsertAt(x, text, received, at);
      return;
    }
    case 'C':
      if (!NestedPass(x, text)) return;
      if (NameAt(text, at, "COPY")) {
        ExpandCopy(x, text, at);
      } else {
        std::int16_t n = 0;
        int last = at;
        GETINT(p, at + 1, text, n, last);
        Remove(text, at, last - at + 1);
        if (IsValidIndex(n))
          InsertAt(x, text, std::to_string(p.shared.Counters[static_cast<std::size_t>(n)]), at);
      }
      return;
    case 'D':
    case 'T':
      if (!NestedPass(x, text)) return;
      ExpandDateOrTime(x, text, at);
      return;
    case 'E':
      if (!NestedPass(x, text)) return;
      Remove(text, at, Taken("ENVR("));
      InsertAt(x, text, GetEnvValue(p, TakeArgument(text, at)), at);
      return;
    case 'H':
      if (!NestedPass(x, text)) return;
      Remove(text, at, Taken("HEX("));
      InsertAt(x, text, DecimalToHex(p, TakeArgument(text, at)), at);
      return;
    case 'L': {
      if (!NestedPass(x, text)) return;
      Remove(text, at, Taken("LENGTH("));
      int close = FindFrom(text, ')', at);
      Remove(text, at, close);
      InsertAt(x, text, std::to_string(close - 1), at);
      return;
    }
    case 'M': {
      if (!NestedPass(x, text)) return;
      Remove(text, at, Taken("MEM("));
      std::uint16_t segment = TakeExpression(p, text, at);
      std::uint16_t offset = TakeExpression(p, text, at);  // and the character after its ")"
      StoreTextVariablesInMemory(p);
      InsertAt(x, text, std::to_string(p.pc.machine.memory.Read(segment, offset)), at);
      return;
    }
    case 'P':
      if (!NestedPass(x, text)) return;
      if (NameAt(text, at, "PORT")) {
        Remove(text, at, Taken("PORT("));
        std::uint16_t port = TakeExpression(p, text, at);
        InsertAt(x, text, std::to_string(p.pc.machine.In(port)), at);
      } else {
        ExpandPosition(x, text, at);
      }
      return;
    case 'R': {
      // The INFILE line goes in with its markers protected; they come out as "|%" unless a
      // later pass (this one nested in another reference's) turns them back into markers.
      LineText line = p.script.InFileLine;
      ReplaceMarkers(line, "|%", '$');
      Remove(text, at, Taken("READLN"));
      if (!NestedPass(x, text)) return;
      InsertAt(x, text, line, at);
      return;
    }
    case 'V':
      if (!NestedPass(x, text)) return;
      Remove(text, at, Taken("VER"));
      InsertAt(x, text, std::string_view(kVersionText), at);
      return;
    default:
      return;  // not a reference: only the marker is gone
  }
}

void Pass(Expansion& x, LineText& text) {
  for (;;) {
    // A marker that came from the line is text: the remote's "|%" expands nothing.
    std::size_t marker = text.OwnPos("|%");
    if (marker == 0) break;
    if (x.references == kExpansionLimit) {
      x.p.pc.crt.WriteLn("Expansion stopped after " + std::to_string(kExpansionLimit) +
                         " references (does a value refer to itself?)");
      x.stopped = true;
      return;
    }
    ++x.references;
    text.Delete(marker, 2);
    ExpandReference(x, text, static_cast<int>(marker));
    if (x.stopped) return;
  }
  UnprotectMarkers(text);
}

}  // namespace

void ExpandText(Program& p, LineText& text) {
  Expansion x{p};
  Pass(x, text);
  if (x.cut) NoteLineProblem(p, "expanded past 511 characters: cut");
}

void ExpandText(Program& p, Text& text) {
  LineText line = text;
  ExpandText(p, line);
  if (line.Length() > Text::MaxLength()) NoteLineProblem(p, "expanded past 255 characters: cut");
  text = line;
}

BoundedText<9> DayName(Program& p) {
  int day = p.pc.dos.GetDate().dayOfWeek;
  return kDayNames[static_cast<std::size_t>(day >= 0 && day < 7 ? day : 0)];
}

void StoreTextVariablesInMemory(Program& p) {
  pc::Memory& memory = p.pc.machine.memory;
  for (std::size_t i = 0; i < p.shared.TextVariables.size(); ++i) {
    const Text& variable = p.shared.TextVariables[i];
    auto at = static_cast<std::uint16_t>(kTextVariablesAddress.offset + i * kTextVariableBytes);
    memory.Write(kTextVariablesAddress.segment, at, static_cast<std::uint8_t>(variable.Length()));
    for (std::size_t k = 0; k < variable.Length(); ++k)
      memory.Write(kTextVariablesAddress.segment, static_cast<std::uint16_t>(at + 1 + k),
                   static_cast<std::uint8_t>(variable.At(k + 1)));
  }
}

}  // namespace quorvel
