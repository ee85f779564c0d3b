// The machine's own notices for the user: a device that went away or came back, a TCP peer
// that closed. A pass over a port posts what its link reports; the next drawing hands the new
// ones to the display, which shows them at once; all of them are printed again when
// the program ends, for a user who was not looking.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel::pc {

class NoticeBoard {
 public:
  // port: 0 for COM1, 1 for COM2.
  void Post(int port, std::vector<std::string> texts) {
    for (std::string& text : texts) {
      text = "COM" + std::to_string(port + 1) + ": " + text;
      all_.push_back(text);
      new_.push_back(std::move(text));
    }
  }
  bool Pending() const { return !new_.empty(); }
  std::vector<std::string> TakeNew() { return std::exchange(new_, {}); }
  std::vector<std::string> All() const { return all_; }

 private:
  std::vector<std::string> new_;
  std::vector<std::string> all_;
};

}  // namespace quorvel::pc
