// The reader of emulation files. The commands and what follows them:
//
//   1..127        an error: the load stops, what was loaded so far stays
//   128           a comment to the end of its line
//   129 n         CursorOffset = n            133 n   DiscardMarker = n
//   130 n         read, no effect             134 n   AttributeGap = n
//   131 c a ...   ReceiveTable: code c runs action a; the code 127 takes no action; the list
//                 ends at the first code above 127, which is the next command
//   132 c a ...   the same for LeadInTable
//   135 k c ...   ControlKeyTable[k] sends the codes c (the first always, then those up to
//                 127; six are kept); the number above 127 that ends them is the next command
//   136 k c ...   the same for ExtendedKeyTable
//   137           RowFirst                    138 n   PrefixKeyScan = n
//   139 n         emulation action n at once
//   0, below 0, above 139: ignored
//
// Settings take the low 8 bits of their number. The end of the file ends an unfinished list
// as it stands. Text that is not a number stops the load with a message naming its line;
// a code or key outside its table is skipped with a message, and the load goes on.
#include "forms/emulation_file.h"

#include <sys/stat.h>

#include <array>

#include "app/console.h"
#include "app/program.h"
#include "app/system.h"
#include "base/control_codes.h"
#include "pc/dos.h"
#include "terminal/receive.h"

namespace quorvel {
namespace {

constexpr std::size_t kShownTextLimit = 20;
constexpr const char* kEmulationFolder = "emulations";

bool IsSeparator(int b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == '\v';
}

std::uint8_t Low8(std::int16_t n) {
  return static_cast<std::uint8_t>(n & 0xFF);
}

struct Token {
  enum class Kind { kNumber, kEnd, kNotANumber, kOutOfRange };
  Kind kind = Kind::kEnd;
  std::int16_t value = 0;
  std::string text;  // as it stands in the file, cut for showing
  int line = 1;

  bool IsNumber() const { return kind == Kind::kNumber; }
};

// The numbers of the file one at a time, read in blocks, with the line each stands on.
class NumberReader {
 public:
  explicit NumberReader(pc::DosFile& file) : file_(file) {}

  Token Next() {
    while (IsSeparator(Peek()))
      Take();
    Token token;
    token.line = line_;
    if (Peek() < 0) return token;
    bool negative = false;
    bool digits = false;
    bool other = false;
    std::int32_t value = 0;
    std::size_t length = 0;
    for (int b = Peek(); b >= 0 && !IsSeparator(b); b = Peek()) {
      Take();
      if (token.text.size() < kShownTextLimit) token.text += static_cast<char>(b);
      const bool sign = length == 0 && (b == '-' || b == '+');
      ++length;
      if (sign) {
        negative = b == '-';
      } else if (b >= '0' && b <= '9') {
        digits = true;
        if (value <= 32768) value = value * 10 + (b - '0');  // past 32768 it is out anyway
      } else {
        other = true;
      }
    }
    if (!digits || other) {
      token.kind = Token::Kind::kNotANumber;
    } else if (negative ? value > 32768 : value > 32767) {
      token.kind = Token::Kind::kOutOfRange;
    } else {
      token.kind = Token::Kind::kNumber;
      token.value = static_cast<std::int16_t>(negative ? -value : value);
    }
    return token;
  }

  // Skips what is left of the current line.
  void SkipLine() {
    for (int b = Peek(); b >= 0 && b != '\n'; b = Peek())
      Take();
  }

 private:
  // The next byte, -1 at the end of the file (or at a Ctrl-Z, which ends a DOS text).
  int Peek() {
    if (at_ == size_) {
      if (ended_) return -1;
      size_ = file_.Read(block_.data(), block_.size());
      at_ = 0;
      if (size_ == 0) {
        ended_ = true;
        return -1;
      }
    }
    if (block_[at_] == kCtrlZ) {
      ended_ = true;
      at_ = size_ = 0;
      return -1;
    }
    return block_[at_];
  }
  void Take() {
    if (block_[at_] == '\n') ++line_;
    ++at_;
  }

  pc::DosFile& file_;
  std::array<std::uint8_t, 512> block_{};
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool ended_ = false;
  int line_ = 1;
};

// One run of the commands of a file into the tables.
class CommandRun {
 public:
  CommandRun(Program& p, pc::DosFile& file) : p_(p), e_(p.emulation), in_(file) {}

  void Run() {
    Token t = in_.Next();
    while (t.IsNumber()) {
      if (t.value >= 1 && t.value <= 127) {
        ReportCommandError(t.value);
        return;
      }
      t = Command(t.value);
    }
    if (t.kind == Token::Kind::kNotANumber) Report(t.line, "\"" + t.text + "\" is not a number");
    if (t.kind == Token::Kind::kOutOfRange) Report(t.line, t.text + " is out of range");
  }

 private:
  using C = EmulationCommand;

  // Runs one command; returns what comes after it: the next token of the file, or the number
  // that ended the command's list.
  Token Command(std::int16_t number) {
    switch (static_cast<C>(number)) {
      case C::kComment:
        in_.SkipLine();
        break;
      case C::kCursorOffset:
        return Setting([this](std::int16_t n) { e_.CursorOffset = Low8(n); });
      case C::kIgnored:
        return Setting([](std::int16_t) {});
      case C::kReceiveList:
        return ActionList(e_.ReceiveTable);
      case C::kLeadInList:
        return ActionList(e_.LeadInTable);
      case C::kDiscardMarker:
        return Setting([this](std::int16_t n) { e_.DiscardMarker = Low8(n); });
      case C::kAttributeGap:
        return Setting([this](std::int16_t n) { e_.AttributeGap = Low8(n); });
      case C::kControlKey:
        return KeyText(e_.ControlKeyTable, 31);
      case C::kExtendedKey:
        return KeyText(e_.ExtendedKeyTable, 127);
      case C::kRowFirst:
        e_.RowFirst = true;
        break;
      case C::kPrefixKey:
        return Setting([this](std::int16_t n) { e_.PrefixKeyScan = Low8(n); });
      case C::kActionNow:
        return Setting([this](std::int16_t n) { EmulationAction(p_, Low8(n)); });
      default:
        break;  // 0, negative numbers and numbers above 139
    }
    return in_.Next();
  }

  template <typename Apply>
  Token Setting(Apply apply) {
    const Token n = in_.Next();
    if (!n.IsNumber()) return n;
    apply(n.value);
    return in_.Next();
  }

  Token ActionList(std::array<ActionEntry, 128>& table) {
    Token code = in_.Next();
    while (code.IsNumber() && code.value <= 127) {
      if (code.value == 127) {  // no action number follows it
        code = in_.Next();
        continue;
      }
      const Token action = in_.Next();
      if (!action.IsNumber()) return action;
      if (code.value >= 1)
        table[static_cast<std::size_t>(code.value)] = {1, action.value};
      else
        Report(code.line, "code " + code.text + " is outside the table, skipped");
      code = in_.Next();
    }
    return code;
  }

  template <std::size_t N>
  Token KeyText(std::array<KeyTextEntry, N>& table, int lastKey) {
    const Token key = in_.Next();
    if (!key.IsNumber()) return key;
    Token code = in_.Next();
    if (!code.IsNumber()) return code;  // a key without a text is no entry
    BoundedText<6> text;
    do {
      text.Append(static_cast<char>(Low8(code.value)));  // past six the codes are dropped
      code = in_.Next();
    } while (code.IsNumber() && code.value <= 127);
    if (key.value >= 1 && key.value <= lastKey)
      table[static_cast<std::size_t>(key.value)] = {1, text};
    else
      Report(key.line, "key " + key.text + " is outside the table, skipped");
    return code;
  }

  void ReportCommandError(std::int16_t number) {
    pc::Crt& crt = p_.pc.crt;
    crt.WriteLn();
    crt.Write("Error in Emulation File [");
    crt.Write(std::to_string(number));
    crt.WriteLn("]");
    AnyKey(p_);
  }

  void Report(int line, const std::string& what) {
    pc::Crt& crt = p_.pc.crt;
    crt.WriteLn();
    crt.Write("Error in Emulation File line ");
    crt.Write(std::to_string(line));
    crt.Write(" : ");
    crt.WriteLn(what);
    AnyKey(p_);
  }

  Program& p_;
  EmulationState& e_;
  NumberReader in_;
};

bool IsPlainName(std::string_view name) {
  return name.find_first_of("/\\:") == std::string_view::npos;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> LocateEmulationFile(Program& p, std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (FileExists(p, name)) return std::string(name);
  if (!IsPlainName(name) || p.startup.DataDirectory.empty()) return std::nullopt;
  const std::string installed = p.startup.DataDirectory + "/" + kEmulationFolder + "/";
  // Found whatever the case of the name, as every file of the program is.
  if (auto path = p.pc.dos.ResolveExisting(installed + std::string(name));
      path && IsRegularFile(*path))
    return *path;
  return std::nullopt;
}

void ReadEmulationCommands(Program& p, pc::DosFile& file) {
  CommandRun(p, file).Run();
}

void LoadEmulationFile(Program& p) {
  EmulationState& e = p.emulation;
  for (ActionEntry& entry : e.ReceiveTable)
    entry.present = 0;
  for (ActionEntry& entry : e.LeadInTable)
    entry.present = 0;
  for (KeyTextEntry& entry : e.ControlKeyTable)
    entry.present = 0;
  for (KeyTextEntry& entry : e.ExtendedKeyTable)
    entry.present = 0;
  e.RowFirst = false;

  Prompt(p, true, "Enter file name : ");
  const Text name = p.console.AnswerLine;
  const std::optional<std::string> path = LocateEmulationFile(p, name);
  if (!path) {
    CheckFileExists(p, 3, name);
    return;
  }
  pc::DosFile file;
  if (p.pc.dos.OpenRead(*path, file) != pc::dos::kOk) {
    pc::Crt& crt = p.pc.crt;
    crt.WriteLn();
    crt.Write("Emulation File ");
    crt.Write(name);
    crt.WriteLn(" cannot be read");
    AnyKey(p);
    return;
  }
  ReadEmulationCommands(p, file);
  file.Close();
}

}  // namespace quorvel
