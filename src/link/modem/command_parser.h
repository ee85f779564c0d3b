// The AT command line, read into commands before any of them runs: a line with one fault
// anywhere is refused whole (ERROR, nothing changed). Spaces between commands are ignored,
// letters may be in either case, a missing number is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/net.h"

namespace quorvel::link::modem {

// The S-registers the modem has, S0..S12, by number. Those without a remark are kept and
// reported but change nothing: the calls go over the network, not a telephone line.
enum class SRegister : std::uint8_t {
  kRingsToAnswer = 0,    // rings before the modem answers by itself; 0: never
  kRingCount = 1,        // rings of the present call so far
  kEscapeCharacter = 2,  // three of them, between guard times, go back to command state
  kCarriageReturn = 3,   // ends a command line; begins and ends every result
  kLineFeed = 4,         // follows S3 in verbal results
  kBackspace = 5,        // rubs out the last character of the command line
  kDialToneWait = 6,
  kCarrierWait = 7,  // seconds the remote has to answer a call
  kCommaPause = 8,
  kCarrierDetectTime = 9,
  kCarrierLossTime = 10,
  kToneDuration = 11,
  kEscapeGuardTime = 12,  // the silence around the escape, in 1/50 s
};
constexpr int kRegisterCount = 13;
// Longest command line the modem takes after "AT".
constexpr std::size_t kMaxCommandLine = 255;
constexpr std::uint16_t kDefaultDialPort = 23;

// Where a dial command goes: "host[:port]" or "telnet:host[:port]" over telnet, or
// "tcp:host[:port]" as a raw TCP connection; a telephone number has no line to go out on.
struct DialTarget {
  enum class Kind { kTelnet, kRawTcp, kTelephone };
  Kind kind = Kind::kTelnet;
  HostPort address;
  friend bool operator==(const DialTarget&, const DialTarget&) = default;
};

struct Command {
  enum class Kind {
    kBasic,      // a letter with a number: E1, V0, X4, H, Z ...
    kAmpersand,  // &C1, &D2, &F, &W
    kSetRegister,
    kQueryRegister,
    kDial,
  };
  Kind kind = Kind::kBasic;
  char letter = 0;  // upper case
  int value = 0;    // the number, the value to set, or the register
  int reg = 0;
  DialTarget dial;
  friend bool operator==(const Command&, const Command&) = default;
};

// Parses what followed "AT" (without the closing CR). nullopt: ERROR.
std::optional<std::vector<Command>> ParseCommandLine(std::string_view text);
// The dial string after D and its T or P: nullopt when it is no address at all.
std::optional<DialTarget> ParseDialString(std::string_view text);

}  // namespace quorvel::link::modem
