/*
 * Supplies the time of day and a steady count, either from the system's clocks or from virtual
 * counters. VirtualClock holds local time as one millisecond count and converts to and from
 * calendar fields at its edges, so an advance carries over midnight, month ends and leap days by
 * itself. A mutex in each class guards the state that its calls share.
 */
#include "pc/clock.h"

#include <chrono>
#include <ctime>

namespace quorvel::pc {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Years run from March, which puts the leap day last: February 2000 counts as part of 1999.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, April is 1 and (153 + 2) / 5 = 31, the days of March before it.
  const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

DateTime FromEpochMs(std::int64_t ms) {
  // Rounds down for times before 1970 as well: -1 ms is day -1 with 86399999 ms in the day, not
  // day 0 with a negative rest.
  std::int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  std::int64_t inDay = ms - days * 86400000;
  DateTime t;
  t.hour = static_cast<int>(inDay / 3600000);
  t.minute = static_cast<int>(inDay / 60000 % 60);
  t.second = static_cast<int>(inDay / 1000 % 60);
  t.millisecond = static_cast<int>(inDay % 1000);
  t.hundredths = t.millisecond / 10;
  // The 11 keeps the sum positive for negative days: day 0 gives 4, day -1 gives 3.
  t.dayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing. On an era's last day, 146096, this is 145999 / 365 =
  // 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  t.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (t.month <= 2));
  return t;
}

std::int64_t ToEpochMs(const DateTime& t) {
  // The fraction comes from hundredths alone; the millisecond field is not read.
  return DaysFromCivil(t.year, t.month, t.day) * 86400000 +
         ((t.hour * 60 + t.minute) * 60 + t.second) * std::int64_t{1000} + t.hundredths * 10;
}

}  // namespace

DateTime RealClock::Now() {
  // One reading gives both the second and its fraction, so the two cannot fall on either side of a
  // second's change.
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  if (seconds != cachedSecond_) {
    std::tm local{};
    localtime_r(&seconds, &local);
    cached_.year = local.tm_year + 1900;
    cached_.month = local.tm_mon + 1;
    cached_.day = local.tm_mday;
    cached_.hour = local.tm_hour;
    cached_.minute = local.tm_min;
    cached_.second = local.tm_sec;
    cached_.dayOfWeek = local.tm_wday;
    cachedSecond_ = seconds;
  }
  DateTime t = cached_;
  t.millisecond = static_cast<int>(ms % 1000);
  t.hundredths = t.millisecond / 10;
  return t;
}

std::uint64_t RealClock::SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint32_t RealClock::MsToNextSecond() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // On an exact second this is 1000, not 0, so a wait for the next change never has zero length.
  return static_cast<std::uint32_t>(1000 - ms % 1000);
}

VirtualClock::VirtualClock(const DateTime& start) : epochMs_(ToEpochMs(start)) {}

DateTime VirtualClock::Now() {
  std::lock_guard lock(mutex_);
  return FromEpochMs(epochMs_);
}

std::uint64_t VirtualClock::SteadyMs() {
  std::lock_guard lock(mutex_);
  return steadyMs_;
}

std::uint32_t VirtualClock::MsToNextSecond() {
  std::lock_guard lock(mutex_);
  // Keeps the remainder in 0..999 before 1970 too: -1 gives 999, so 1 ms is left.
  std::int64_t inSecond = ((epochMs_ % 1000) + 1000) % 1000;
  return static_cast<std::uint32_t>(1000 - inSecond);
}

void VirtualClock::Advance(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  epochMs_ += static_cast<std::int64_t>(ms);
  steadyMs_ += ms;
}

void VirtualClock::Set(const DateTime& now) {
  std::lock_guard lock(mutex_);
  // The steady count stays as it is, so setting the date does not disturb delays being measured.
  epochMs_ = ToEpochMs(now);
}

}  // namespace quorvel::pc
