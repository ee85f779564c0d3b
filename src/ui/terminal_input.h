// Standard input as a source of the waits: bytes through the key decoder into the
// machine's keyboard buffer.
#pragma once

#include "pc/display.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "ui/key_decoder.h"

namespace quorvel::ui {

class TerminalInput final : public pc::IoSource {
 public:
  TerminalInput(int fd, pc::Machine& machine);
  int Fd() const override { return fd_; }
  void OnReadable() override;
  int TimerMs() const override;
  void OnTimer() override;

 private:
  void Deliver(std::vector<std::uint16_t>& keys);
  int fd_;
  pc::Machine& machine_;
  KeyDecoder decoder_;
  std::uint64_t waitingSinceMs_ = 0;
  bool closed_ = false;
};

}  // namespace quorvel::ui
