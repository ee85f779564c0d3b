#include "pc/draw_pacing.h"

#include <algorithm>

namespace quorvel::pc {
namespace {

constexpr std::uint64_t kFrameMs = 20;

}  // namespace

DrawPacing::DrawPacing(Clock& clock, Display* display, Bus& bus, NoticeBoard& notices)
    : clock_(clock),
      display_(display),
      bus_(bus),
      notices_(notices),
      virtualClock_(clock.IsVirtual()),
      firstBusyFrameMs_(clock.SteadyMs() + kFrameMs) {}

void DrawPacing::DrawIfDue(bool force) {
  const std::uint64_t now = clock_.SteadyMs();
  if (!force && (now < paceMs_ || now < firstBusyFrameMs_) && !virtualClock_) return;
  drawOwed_ = false;
  if (notices_.Pending())
    for (const std::string& text : notices_.TakeNew())
      display_->Notice(text);
  // A drawing that found nothing new leaves the pace alone: the echo of a key comes a
  // fraction of a millisecond after the wait that sent the key drew nothing.
  if (display_->Draw(bus_.memory, bus_.Cursor(), bus_.CgaMode()))
    paceMs_ = std::max(paceMs_, now) + kFrameMs;
}

int DrawPacing::BeforeWait() {
  if (!display_) return -1;
  drawOwed_ = true;
  drawDueMs_ = paceMs_ > kFrameMs ? paceMs_ - kFrameMs : 0;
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
