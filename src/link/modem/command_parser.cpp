#include "link/modem/command_parser.h"

#include <cctype>

namespace quorvel::link::modem {
namespace {

// The commands and the largest number each takes (-1: no number at all).
struct Rule {
  char letter;
  int max;
};
constexpr Rule kBasic[] = {
    {'A', -1},  // answer
    {'B', 1},   // CCITT or Bell at 300/1200: accepted, nothing to choose on TCP
    {'E', 1},   // command echo
    {'H', 1},   // on hook / off hook
    {'I', 7},   // identification
    {'L', 3},   // speaker volume: there is no speaker
    {'M', 3},   // speaker mode
    {'O', 1},   // back on line
    {'P', -1},  // pulse dialling by default
    {'Q', 1},   // result codes off
    {'T', -1},  // tone dialling by default
    {'V', 1},   // verbal results
    {'X', 4},   // extended results
    {'Z', 0},   // reset to the stored profile
};
constexpr Rule kAmpersand[] = {
    {'C', 1},  // DCD follows the carrier (1) or is always on (0)
    {'D', 3},  // what a DTR drop does
    {'F', 0},  // factory settings
    {'W', 0},  // store the settings as the profile Z restores
};

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

const Rule* Find(const Rule* begin, const Rule* end, char letter) {
  for (const Rule* r = begin; r != end; ++r)
    if (r->letter == letter) return r;
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  void SkipSpaces() {
    while (at_ < text_.size() && text_[at_] == ' ')
      ++at_;
  }
  bool Done() {
    SkipSpaces();
    return at_ >= text_.size();
  }
  char Next() { return text_[at_++]; }
  bool Peek(char c) {
    SkipSpaces();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A decimal number; false when there is none. Values past 999 are refused by the caller.
  bool Number(int& value) {
    SkipSpaces();
    if (at_ >= text_.size() || !IsDigit(text_[at_])) return false;
    value = 0;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      if (value < 100000) value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    return true;
  }
  std::string_view Rest() {
    std::string_view rest = text_.substr(at_);
    at_ = text_.size();
    return rest;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool IsTelephoneCharacter(char c) {
  return IsDigit(c) || c == ',' || c == '-' || c == '(' || c == ')' || c == '#' || c == '*' ||
         c == 'W' || c == 'w' || c == '@' || c == '!' || c == ';';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  return true;
}

}  // namespace

std::optional<DialTarget> ParseDialString(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ') compact.push_back(c);
  DialTarget target;
  std::string_view address = compact;
  if (StartsWithNoCase(address, "tcp:")) {
    target.kind = DialTarget::Kind::kRawTcp;
    address.remove_prefix(4);
  } else if (StartsWithNoCase(address, "telnet:")) {
    address.remove_prefix(7);
  } else {
    bool telephone = true;
    for (char c : address)
      telephone = telephone && IsTelephoneCharacter(c);
    if (telephone) {  // also the empty dial string
      target.kind = DialTarget::Kind::kTelephone;
      return target;
    }
  }
  std::string why;
  std::optional<HostPort> hostPort = ParseHostPort(address, kDefaultDialPort, why);
  if (!hostPort) return std::nullopt;
  target.address = *hostPort;
  return target;
}

std::optional<std::vector<Command>> ParseCommandLine(std::string_view text) {
  if (text.size() > kMaxCommandLine) return std::nullopt;
  std::vector<Command> commands;
  Reader in(text);
  while (!in.Done()) {
    Command command;
    command.letter = Upper(in.Next());
    if (command.letter == '&') {
      if (in.Done()) return std::nullopt;
      command.kind = Command::Kind::kAmpersand;
      command.letter = Upper(in.Next());
      const Rule* rule = Find(std::begin(kAmpersand), std::end(kAmpersand), command.letter);
      if (!rule) return std::nullopt;
      in.Number(command.value);
      if (command.value > rule->max) return std::nullopt;
    } else if (command.letter == 'D') {
      command.kind = Command::Kind::kDial;
      std::string_view rest = in.Rest();
      // T or P straight after D is the dialling method, not the first letter of a host.
      if (!rest.empty() && (Upper(rest.front()) == 'T' || Upper(rest.front()) == 'P'))
        rest.remove_prefix(1);
      std::optional<DialTarget> target = ParseDialString(rest);
      if (!target) return std::nullopt;
      command.dial = *target;
    } else if (command.letter == 'S') {
      if (!in.Number(command.reg) || command.reg >= kRegisterCount) return std::nullopt;
      if (in.Peek('?')) {
        in.Next();
        command.kind = Command::Kind::kQueryRegister;
      } else if (in.Peek('=')) {
        in.Next();
        command.kind = Command::Kind::kSetRegister;
        in.Number(command.value);  // "S0=" sets 0
        if (command.value > 255) return std::nullopt;
      } else {
        return std::nullopt;
      }
    } else {
      const Rule* rule = Find(std::begin(kBasic), std::end(kBasic), command.letter);
      if (!rule) return std::nullopt;
      int value = 0;
      bool hasNumber = in.Number(value);
      if (rule->max < 0 ? hasNumber : value > rule->max) return std::nullopt;
      command.value = value;
    }
    commands.push_back(command);
  }
  return commands;
}

}  // namespace quorvel::link::modem
