// A null-modem cable of socat's: two pseudo-terminals in raw mode that socat joins, the end
// under test linked at DIR/A (a serial device to the program or the tty link), the far end at
// DIR/B. The links are there when the constructor returns; the cable is unplugged when it
// goes (socat ends on SIGTERM and removes them).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "support/child_process.h"

namespace quorvel::testing {

class SocatCable {
 public:
  // Throws std::runtime_error when socat makes no pty pair.
  explicit SocatCable(const std::filesystem::path& dir);

  std::filesystem::path DevicePath() const { return dir_ / "A"; }
  std::filesystem::path FarPath() const { return dir_ / "B"; }
  // socat's process, or timeout(1)'s with socat its child.
  pid_t Pid() const { return socat_->Pid(); }
  // The bytes that wait at the device's end to be read (-1: it cannot be told).
  int Unread() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> socat_;
};

}  // namespace quorvel::testing
