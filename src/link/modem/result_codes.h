// The modem's result codes as the DTE sees them: verbal (CR LF text CR LF) or numeric
// (digits CR), none at all under Q1, and the extended codes the X level allows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::link::modem {

enum class Result {
  kOk,
  kConnect,  // with the speed, where the X level shows it
  kRing,
  kNoCarrier,
  kError,
  kNoDialtone,
  kBusy,
  kNoAnswer,
};

struct ResultFormat {
  bool verbose = true;  // V1
  bool quiet = false;   // Q1
  int level = 4;        // X0..X4
  char cr = '\r';       // S3
  char lf = '\n';       // S4
};

// What goes to the DTE for a result; empty under Q1.
std::string FormatResult(Result result, std::uint32_t speed, const ResultFormat& format);
// Information text (I, Sn?): CR LF text CR LF verbally, text CR LF numerically.
std::string FormatInformation(std::string_view text, const ResultFormat& format);
// The verbal text alone ("CONNECT 2400", "BUSY") as the level shows it.
std::string ResultText(Result result, std::uint32_t speed, int level);
int ResultNumber(Result result, std::uint32_t speed, int level);

}  // namespace quorvel::link::modem
