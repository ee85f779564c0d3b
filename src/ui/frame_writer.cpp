#include "ui/frame_writer.h"

#include <algorithm>
#include <cstring>

#include "ui/curses_screen.h"
#include "ui/signals.h"

namespace quorvel::ui {

bool FrameWriter::Frame::SameAs(const Frame& other) const {
  return cgaMode == other.cgaMode && cursor.column == other.cursor.column &&
         cursor.row == other.cursor.row && cursor.visible == other.cursor.visible &&
         cells == other.cells;
}

FrameWriter::FrameWriter(pc::Display& screen) : screen_(screen) {
  thread_ = std::thread([this] { Run(); });
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

bool FrameWriter::Draw(const pc::Memory& memory, const pc::CursorState& cursor,
                       std::uint8_t cgaMode) {
  Frame frame;
  std::memcpy(frame.cells.data(), memory.DisplayedScreen(), frame.cells.size());
  frame.cursor = cursor;
  frame.cgaMode = cgaMode;
  const bool changed = !lastValid_ || !frame.SameAs(last_);
  // The same frame again while a notice is up, or the terminal has a new size: the writer
  // takes the notice down in time, or fits the screen to the size.
  const bool again = std::chrono::steady_clock::now() < noticeUntil_ ||
                     SignalSource::ResizePending().load(std::memory_order_relaxed);
  bool noticed = false;
  if (changed || again) {
    std::lock_guard lock(mutex_);
    pending_ = frame;
    framePending_ = true;
    noticed = !notices_.empty();
  }
  if (!changed && !again) return false;
  last_ = frame;
  lastValid_ = true;
  work_.notify_one();
  return changed || noticed;
}

void FrameWriter::Bell() {
  {
    std::lock_guard lock(mutex_);
    ++bells_;
  }
  work_.notify_one();
}

void FrameWriter::Notice(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    notices_.push_back(text);
  }
  // A second more than the notice stays up: the frame that takes it down comes after.
  noticeUntil_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CursesScreen::kNoticeMs + 1000);
}

void FrameWriter::Suspend() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !busy_ && !framePending_ && bells_ == 0; });
  screen_.Suspend();
}

void FrameWriter::Resume() {
  std::lock_guard lock(mutex_);
  screen_.Resume();
  lastValid_ = false;  // all of it is drawn again
}

void FrameWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || framePending_ || bells_ > 0 || !notices_.empty(); });
    if (stop_) return;
    const bool draw = framePending_;
    framePending_ = false;
    const int bells = std::exchange(bells_, 0);
    std::vector<std::string> notices = std::exchange(notices_, {});
    const pc::CursorState cursor = pending_.cursor;
    const std::uint8_t cgaMode = pending_.cgaMode;
    // The writer's memory shows page 0, where the frame goes.
    if (draw) std::memcpy(memory_.Screen(), pending_.cells.data(), pending_.cells.size());
    busy_ = true;
    lock.unlock();
    for (const std::string& text : notices)
      screen_.Notice(text);
    if (draw || !notices.empty()) screen_.Draw(memory_, cursor, cgaMode);
    for (int i = 0; i < bells; ++i)
      screen_.Bell();
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

}  // namespace quorvel::ui
