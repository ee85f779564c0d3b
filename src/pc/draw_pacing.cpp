#include "pc/draw_pacing.h"

namespace quorvel::pc {
namespace {

constexpr std::uint64_t kDrawIntervalMs = 20;
// A wait draws the screen once it has lasted this long. A dialogue's next byte mostly comes
// sooner (an XMODEM block on a pty in a tenth of a millisecond), and its screen is then drawn
// by the busy loop's rule, every 20 ms.
constexpr std::uint64_t kWaitDrawAfterMs = 2;

}  // namespace

DrawPacing::DrawPacing(Clock& clock, Display* display, Bus& bus, NoticeBoard& notices)
    : clock_(clock),
      display_(display),
      bus_(bus),
      notices_(notices),
      virtualClock_(clock.IsVirtual()) {}

void DrawPacing::DrawIfDue(bool force) {
  const std::uint64_t now = clock_.SteadyMs();
  if (!force && now - lastDrawMs_ < kDrawIntervalMs && !virtualClock_) return;
  lastDrawMs_ = now;
  drawOwed_ = false;
  if (notices_.Pending())
    for (const std::string& text : notices_.TakeNew())
      display_->Notice(text);
  display_->Draw(bus_.memory, bus_.Cursor(), bus_.CgaMode());
}

int DrawPacing::BeforeWait() {
  if (!display_) return -1;
  drawOwed_ = true;
  drawDueMs_ = clock_.SteadyMs() + kWaitDrawAfterMs;
  return Owed();
}

int DrawPacing::BeforeDelay() {
  if (!display_) return -1;
  if (!drawOwed_) return BeforeWait();
  return Owed();
}

int DrawPacing::Owed() {
  if (!drawOwed_) return -1;
  const std::uint64_t now = clock_.SteadyMs();
  if (virtualClock_ || now >= drawDueMs_) {
    DrawIfDue(true);
    return -1;
  }
  return static_cast<int>(drawDueMs_ - now);
}

}  // namespace quorvel::pc
