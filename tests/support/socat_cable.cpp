/*
 * Runs socat as a child process and waits until both of its links exist; unread bytes are counted
 * through a descriptor opened just for that call.
 */
#include "support/socat_cable.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quorvel::testing {

SocatCable::SocatCable(const std::filesystem::path& dir) : dir_(dir) {
  ChildOptions options;
  options.argv = {"socat", "pty,raw,echo=0,link=" + DevicePath().string(),
                  "pty,raw,echo=0,link=" + FarPath().string()};
  options.limitSeconds = 300;
  options.graceMs = 2000;  // SIGTERM first: socat removes its links
  socat_ = std::make_unique<ChildProcess>(std::move(options));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Looks every 2 ms for up to ten seconds, and gives up early once socat has exited.
  while (!std::filesystem::exists(DevicePath()) || !std::filesystem::exists(FarPath())) {
    if (std::chrono::steady_clock::now() > end || !socat_->Running())
      throw std::runtime_error("socat made no pty pair");
    usleep(2000);
  }
}

int SocatCable::Unread() const {
  const int device = open(DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) return -1;
  int unread = 0;
  // FIONREAD counts the waiting bytes without taking them, so they stay for the program under
  // test.
  if (ioctl(device, FIONREAD, &unread) != 0) unread = -1;
  close(device);
  return unread;
}

}  // namespace quorvel::testing
