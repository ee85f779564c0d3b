// The waits of the block protocols on the line: the next byte within a time, with the
// operator's abort and the carrier watched while waiting.
#pragma once

#include <cstdint>

#include "transfer/carrier.h"

namespace quorvel {

struct Program;

enum class LineWaitResult { kByte, kTimedOut, kAborted, kCarrierLost };

class LineWait {
 public:
  explicit LineWait(Program& p) : p_(p), carrier_(p) {}
  // The next byte, waiting at most timeoutMs for it.
  LineWaitResult Next(std::uint64_t timeoutMs, std::uint8_t& b);
  // Throws away what comes until the line has been quiet for quietMs (or an abort or the
  // carrier's loss ends the wait, which is told).
  LineWaitResult Purge(std::uint64_t quietMs);

 private:
  Program& p_;
  CarrierWatch carrier_;
};

}  // namespace quorvel
