// What ends a wait of the program: a key, a byte, a change of the modem lines or a
// termination request. The sources and the passes count them, on the program's thread; a wait
// ends when the count moves on from the one it began with.
#pragma once

#include <cstdint>

#include "pc/keyboard.h"

namespace quorvel::pc {

class Events {
 public:
  explicit Events(Keyboard& keyboard) : keyboard_(keyboard) {}
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  std::uint64_t Count() const { return count_; }
  // A key, a byte, a line change or a termination request since the count seen.
  bool Since(std::uint64_t seen) const {
    return Count() != seen || keyboard_.Available() || TerminationSignal() != 0;
  }
  void Signal() { ++count_; }

  // The first termination request's signal, 0 while there is none.
  int TerminationSignal() const { return terminationSignal_; }
  // True for the first request only.
  bool AskTermination(int signalNumber) {
    if (terminationSignal_ != 0) return false;
    terminationSignal_ = signalNumber;
    return true;
  }

 private:
  Keyboard& keyboard_;
  std::uint64_t count_ = 0;
  int terminationSignal_ = 0;
};

}  // namespace quorvel::pc
