/*
 * Turns a result into the characters the DTE receives. Visible first reduces the result to what
 * the X level knows; the text and the number are both chosen from that, so the two forms agree on
 * what happened. FormatResult then wraps one of them in the current S3 and S4 characters.
 */
#include "link/modem/result_codes.h"

namespace quorvel::link::modem {
namespace {

struct SpeedCode {
  std::uint32_t speed;
  int number;
};
// The numeric codes of CONNECT with a speed; other speeds are reported as code 1.
constexpr SpeedCode kConnectCodes[] = {
    {1200, 5},   {2400, 10},  {4800, 11},  {9600, 12},  {7200, 13},   {12000, 14},
    {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

// The result as the X level lets the DTE see it: the lower levels know neither busy nor
// dial tones, and X0 shows no speed.
Result Visible(Result result, int level) {
  // At X2 a busy remote reads NO CARRIER while a missing dial tone is still named; at X3 it is the
  // other way round, and X4 names both.
  switch (result) {
    case Result::kBusy:
    case Result::kNoAnswer:
      return level >= 3 ? result : Result::kNoCarrier;
    case Result::kNoDialtone:
      return level == 2 || level == 4 ? result : Result::kNoCarrier;
    default:
      return result;
  }
}

// 300 is reported as plain CONNECT, or code 1, at every level.
bool ShowsSpeed(std::uint32_t speed, int level) {
  return level >= 1 && speed != 300;
}

}  // namespace

std::string ResultText(Result result, std::uint32_t speed, int level) {
  switch (Visible(result, level)) {
    case Result::kOk:
      return "OK";
    case Result::kConnect:
      return ShowsSpeed(speed, level) ? "CONNECT " + std::to_string(speed) : "CONNECT";
    case Result::kRing:
      return "RING";
    case Result::kNoCarrier:
      return "NO CARRIER";
    case Result::kError:
      return "ERROR";
    case Result::kNoDialtone:
      return "NO DIALTONE";
    case Result::kBusy:
      return "BUSY";
    case Result::kNoAnswer:
      return "NO ANSWER";
  }
  // Reached only by a value outside the enumeration.
  return "ERROR";
}

int ResultNumber(Result result, std::uint32_t speed, int level) {
  switch (Visible(result, level)) {
    case Result::kOk:
      return 0;
    case Result::kConnect:
      // At X4 a speed of 2400 gives 10. A speed without an entry gives 1, although the verbal form
      // still names it; at X0 every speed gives 1.
      if (ShowsSpeed(speed, level))
        for (const SpeedCode& c : kConnectCodes)
          if (c.speed == speed) return c.number;
      return 1;
    case Result::kRing:
      return 2;
    case Result::kNoCarrier:
      return 3;
    case Result::kError:
      return 4;
    case Result::kNoDialtone:
      return 6;
    case Result::kBusy:
      return 7;
    case Result::kNoAnswer:
      return 8;
  }
  return 4;
}

std::string FormatResult(Result result, std::uint32_t speed, const ResultFormat& format) {
  if (format.quiet) return {};
  // A numeric result ends in S3 alone: CONNECT at 2400 is "10" and a CR, with no line feed.
  if (!format.verbose) return std::to_string(ResultNumber(result, speed, format.level)) + format.cr;
  return std::string{format.cr, format.lf} + ResultText(result, speed, format.level) + format.cr +
         format.lf;
}

// Does not look at quiet; the caller must hold the text back under Q1.
std::string FormatInformation(std::string_view text, const ResultFormat& format) {
  std::string line = std::string(text) + format.cr + format.lf;
  return format.verbose ? std::string{format.cr, format.lf} + line : line;
}

}  // namespace quorvel::link::modem
