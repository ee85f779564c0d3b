// The machine's own notices for the user: a device that went away or came back, a TCP peer
// that closed. A pass over a port posts what its link reports; the program's thread hands
// the new ones to the display, which shows them at once; all of them are printed again when
// the program ends, for a user who was not looking.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::pc {

class NoticeBoard {
 public:
  // Any thread. port: 0 for COM1, 1 for COM2.
  void Post(int port, std::vector<std::string> texts) {
    if (texts.empty()) return;
    std::lock_guard lock(mutex_);
    for (std::string& text : texts) {
      text = "COM" + std::to_string(port + 1) + ": " + text;
      all_.push_back(text);
      new_.push_back(std::move(text));
    }
    pending_.store(true, std::memory_order_release);
  }
  // The program's thread, for every draw: one load when there is nothing new.
  bool Pending() const { return pending_.load(std::memory_order_acquire); }
  std::vector<std::string> TakeNew() {
    std::lock_guard lock(mutex_);
    pending_.store(false, std::memory_order_relaxed);
    return std::exchange(new_, {});
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> new_;
  std::vector<std::string> all_;
  std::atomic<bool> pending_{false};
};

}  // namespace quorvel::pc
