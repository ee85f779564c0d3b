#include "ui/terminal_input.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace quorvel::ui {

TerminalInput::TerminalInput(int fd, pc::Machine& machine) : fd_(fd), machine_(machine) {
  decoder_.AddTerminfoKeys();
}

void TerminalInput::OnReadable() {
  if (closed_) return;
  std::uint8_t buffer[4096];
  // The descriptor is the user's terminal, shared with the shell, so it stays blocking: read
  // only what is there, or what poll says will not block (the end of input).
  int available = 0;
  if (ioctl(fd_, FIONREAD, &available) != 0 || available <= 0) {
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 0) <= 0) return;
    available = static_cast<int>(sizeof buffer);
  }
  const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, static_cast<std::size_t>(available)));
  std::vector<std::uint16_t> keys;
  if (n > 0) {
    decoder_.Feed(buffer, static_cast<std::size_t>(n), keys);
    if (decoder_.Waiting()) waitingSinceMs_ = machine_.clock.SteadyMs();
    Deliver(keys);
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // End of input, or EIO: the terminal has hung up. Nobody is left to type, so the program
  // ends as it does on SIGHUP; the descriptor is not polled again.
  decoder_.Flush(keys);
  Deliver(keys);
  closed_ = true;
  fd_ = -1;
  machine_.RequestTermination(SIGHUP);
}

int TerminalInput::TimerMs() const {
  if (!decoder_.Waiting()) return -1;
  const std::uint64_t due = waitingSinceMs_ + KeyDecoder::kSequenceWaitMs;
  const std::uint64_t now = machine_.clock.SteadyMs();
  return now >= due ? 0 : static_cast<int>(due - now);
}

void TerminalInput::OnTimer() {
  std::vector<std::uint16_t> keys;
  decoder_.Flush(keys);
  Deliver(keys);
}

void TerminalInput::Deliver(std::vector<std::uint16_t>& keys) {
  if (keys.empty()) return;
  for (std::uint16_t key : keys)
    machine_.keyboard.Push(key);
  keys.clear();
  machine_.NotifyEvent();
}

}  // namespace quorvel::ui
