// The screen's frames go to the user's terminal from a thread of their own, so that a terminal
// that stops reading (a stopped pager, a slow network) never holds the program: the line goes
// on being read and captured meanwhile. The program hands over the newest frame (the text
// screen, the cursor, the mode) and goes on; a frame that the writer has not begun is replaced
// by the next, which shows all of it. The frame, the notices and the bells are the only things
// the two threads share, under one lock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/display.h"
#include "pc/memory.h"

namespace quorvel::ui {

class FrameWriter final : public pc::Display {
 public:
  explicit FrameWriter(pc::Display& screen);
  ~FrameWriter() override;
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // True when the frame differs from the last one handed over.
  bool Draw(const pc::Memory& memory, const pc::CursorState& cursor, std::uint8_t cgaMode) override;
  void Bell() override;
  void Notice(const std::string& text) override;
  // Once the writer has drawn what it was given: the other program gets the terminal as the
  // program last showed it.
  void Suspend() override;
  void Resume() override;

 private:
  struct Frame {
    std::array<std::uint8_t, pc::kScreenBytes> cells{};
    pc::CursorState cursor;
    std::uint8_t cgaMode = 0;
    bool SameAs(const Frame& other) const;
  };
  void Run();

  pc::Display& screen_;
  std::mutex mutex_;
  std::condition_variable work_;  // for the writer
  std::condition_variable idle_;  // for the program
  Frame pending_;
  bool framePending_ = false;
  std::vector<std::string> notices_;
  int bells_ = 0;
  bool busy_ = false;  // the writer is at the terminal
  bool stop_ = false;

  // The program's own.
  Frame last_;
  bool lastValid_ = false;
  std::chrono::steady_clock::time_point noticeUntil_{};

  pc::Memory memory_;  // the writer's: the frame it draws
  std::thread thread_;
};

}  // namespace quorvel::ui
