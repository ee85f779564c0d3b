// LPT1. On Linux the printer is a file that output is appended to, or a command that output is
// piped to ("|lp"). Nothing of it blocks the program: the file is opened without waiting (a
// pipe with no reader, a terminal without carrier), and bytes go to a queue that a writer
// thread of the printer empties, so a slow or stuck printer costs the terminal nothing. At
// the end the printer gets a moment to take what is queued; the rest is dropped and said.
#pragma once

#include <atomic>
#include <chrono>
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
  // Waits until everything queued has been handed to the file or command (tests).
  void Flush();
  // The end: the writer has until the time given to hand over what is queued, then the file
  // or the command's input is closed. A line for the user, after the program, about what was
  // dropped or failed and not yet said; empty when all went well. Done once; the destructor
  // does it with the usual time.
  std::string Finish(std::chrono::milliseconds within = kFinishTime);
  static constexpr std::chrono::milliseconds kFinishTime{800};

 private:
  void WriterMain();
  // A write the printer does not take at once waits for it, in looks of this length, for as
  // long as the printer is not being finished past its time.
  static constexpr int kWriterLookMs = 50;
  bool PastFinishTime() const;

  const std::string target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<char> queue_;
  bool writing_ = false;
  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point finishBy_{};  // written before stopping_ is set
  bool finished_ = false;
  std::string failure_;
  bool failureSaid_ = false;  // Ready or Write has given it as a reason
  std::size_t dropped_ = 0;   // bytes the printer did not take by the end
  int fd_ = -1;
  int childPid_ = -1;
  std::thread writer_;
};

}  // namespace quorvel::pc
