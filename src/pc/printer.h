// LPT1. On Linux the printer is a file that output is appended to, or a command that output is
// piped to ("|lp"). Writing never blocks the program: bytes go to a queue that a writer
// thread of the printer empties, so a slow or stuck printer costs the terminal nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel::pc {

class Printer {
 public:
  // A printer that runs too far behind is off line: beyond this, output is refused.
  static constexpr std::size_t kQueueLimit = 1 << 20;

  explicit Printer(std::string target);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  const std::string& Target() const { return target_; }
  // Opens the printer if it is not open yet. False with a reason when it cannot be.
  bool Ready(std::string& reason);
  // Queues bytes; false with a reason when the printer is not ready or is off line.
  bool Write(std::string_view bytes, std::string& reason);
  // Waits until everything queued has been handed to the file or command (tests, shut-down).
  void Flush();

 private:
  void WriterMain();

  const std::string target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<char> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  std::string failure_;
  int fd_ = -1;
  int childPid_ = -1;
  std::thread writer_;
};

}  // namespace quorvel::pc
