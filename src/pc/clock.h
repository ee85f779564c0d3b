// The one clock of the machine. Every date, time of day and millisecond delay of the program
// goes through it, so that tests can run on virtual time: a 90-second wait costs nothing.
#pragma once

#include <cstdint>
#include <mutex>

namespace quorvel::pc {

struct DateTime {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int dayOfWeek = 6;    // 0 = Sunday, as DOS reports it
  int millisecond = 0;  // 0..999 in the second (hundredths is its first two digits)
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date and time of day.
  virtual DateTime Now() = 0;
  // Milliseconds on a steady count that never goes back (for delays and idle deadlines).
  virtual std::uint64_t SteadyMs() = 0;
  // Milliseconds from now until the time-of-day seconds next change.
  virtual std::uint32_t MsToNextSecond() = 0;
  // True for the test clock: the machine moves it instead of sleeping.
  virtual bool IsVirtual() const { return false; }
  // Moves virtual time forward; the real clock ignores it.
  virtual void Advance(std::uint64_t /*ms*/) {}
};

class RealClock final : public Clock {
 public:
  DateTime Now() override;
  std::uint64_t SteadyMs() override;
  std::uint32_t MsToNextSecond() override;

 private:
  // The local time of the last whole second asked about: a program that waits for a byte
  // reads the time of day on every turn, and the time zone rules need not be looked up
  // more than once a second.
  std::mutex mutex_;
  std::int64_t cachedSecond_ = -1;
  DateTime cached_;
};

// Virtual time: starts at a given local date and time and moves only when told to.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(const DateTime& start = DateTime{});
  DateTime Now() override;
  std::uint64_t SteadyMs() override;
  std::uint32_t MsToNextSecond() override;
  bool IsVirtual() const override { return true; }
  void Advance(std::uint64_t ms) override;
  void Set(const DateTime& now);

 private:
  mutable std::mutex mutex_;
  std::int64_t epochMs_ = 0;  // local time as milliseconds since 1970-01-01 00:00
  std::uint64_t steadyMs_ = 0;
};

}  // namespace quorvel::pc
