// A link that spoils another: bytes in either direction are dropped, have a bit flipped,
// arrive twice or are held back, at random with a seed, so that a transfer can be tried
// against a bad line and repeated exactly. The order of the bytes that get through is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/link.h"

namespace quorvel::link {

// Chances per byte.
struct FaultRates {
  double drop = 0;
  double corrupt = 0;    // one bit flipped
  double duplicate = 0;  // the byte twice
  double delay = 0;      // the stream holds still before this byte
  std::uint32_t maxDelayMs = 0;
  // At least this many clean bytes between two faults: isolated errors, of which no block
  // holds more than one.
  std::uint32_t gap = 0;
};

struct FaultCounts {
  int dropped = 0;
  int corrupted = 0;
  int duplicated = 0;
  int delayed = 0;
  int Total() const { return dropped + corrupted + duplicated + delayed; }
};

class FaultLink final : public pc::Link {
 public:
  // toProgram spoils what the inner link receives, fromProgram what the program sends.
  FaultLink(std::unique_ptr<pc::Link> inner, pc::Clock& clock, std::uint32_t seed,
            FaultRates toProgram, FaultRates fromProgram);

  std::string Name() const override { return inner_->Name(); }
  void AddPollFds(std::vector<pollfd>& fds, bool mayRead, bool wantWrite) const override {
    inner_->AddPollFds(fds, mayRead, wantWrite || !out_.held.empty());
  }
  int TimerMs() const override;
  void Service() override;
  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  void SetModemControl(bool dtr, bool rts) override { inner_->SetModemControl(dtr, rts); }
  pc::ModemLines GetModemLines() override { return inner_->GetModemLines(); }
  void ApplyLineSettings(const pc::LineSettings& s) override { inner_->ApplyLineSettings(s); }
  void SetBreak(bool on) override { inner_->SetBreak(on); }
  pc::CarriedLines Carried() const override { return inner_->Carried(); }
  bool ReadUnderCredit() const override { return inner_->ReadUnderCredit(); }
  std::vector<std::string> TakeNotices() override { return inner_->TakeNotices(); }

  const FaultCounts& ToProgramFaults() const { return in_.counts; }
  const FaultCounts& FromProgramFaults() const { return out_.counts; }

 private:
  struct Held {
    std::uint64_t releaseMs;
    std::uint8_t byte;
  };
  struct Direction {
    std::deque<Held> held;
    std::uint64_t lastRelease = 0;
    std::uint64_t sinceFault = ~std::uint64_t{0} >> 1;
    FaultCounts counts;
  };
  void Spoil(const FaultRates& rates, const std::uint8_t* data, std::size_t size, Direction& d);
  void FlushOutgoing();
  int MsUntil(const std::deque<Held>& queue) const;

  std::unique_ptr<pc::Link> inner_;
  pc::Clock& clock_;
  std::mt19937 random_;
  FaultRates toProgram_;
  FaultRates fromProgram_;
  Direction in_;   // to the program
  Direction out_;  // from the program
};

}  // namespace quorvel::link
