// The far side of what stands behind the program's COM ports, for end-to-end tests: our end
// of a pseudo-terminal cable (the one the program makes for pty:PATH, or one we make and hand
// the program as a serial device), and a TCP listener for the embedded modem to dial.
//
// Waiting for bytes from the program keeps reading its screen output meanwhile: a program
// that is blocked writing to its terminal would otherwise never send what we wait for.
#pragma once

#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "harness.h"
#include "support/child_process.h"
#include "support/socat_cable.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {

// A descriptor of ours that the program's bytes arrive on and ours leave by.
class RemoteEnd {
 public:
  RemoteEnd() = default;
  explicit RemoteEnd(int fd);
  ~RemoteEnd();
  RemoteEnd(RemoteEnd&& other) noexcept;
  RemoteEnd& operator=(RemoteEnd&& other) noexcept;
  RemoteEnd(const RemoteEnd&) = delete;
  RemoteEnd& operator=(const RemoteEnd&) = delete;

  // Our end of the pseudo-terminal the program made and linked at path (pty:PATH), in raw
  // mode. Throws HarnessError when it cannot be opened.
  static RemoteEnd OpenPty(const std::filesystem::path& path);

  int Fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }

  // Writes all the bytes, keeping the program's output drained while the kernel is full.
  void Send(AppUnderTest& app, std::string_view bytes);
  // Until at least count bytes have come that no earlier Receive took; returns exactly the
  // first count of them (the rest stays for the next call). Throws HarnessError at the
  // deadline, with what did come.
  std::string Receive(AppUnderTest& app, std::size_t count,
                      milliseconds deadline = kDefaultDeadline);
  // Until the other side has gone (end of file, or EIO on a pseudo-terminal); false at the
  // deadline. Bytes that come first are kept for Receive.
  bool WaitClosed(AppUnderTest& app, milliseconds deadline = kDefaultDeadline);
  // What has come and was not taken yet, without waiting.
  std::string Pending();
  // The modes of the line as the far side set them (tcgetattr on our end).
  termios Modes() const;

 private:
  // Reads what is there; false when the other side has gone.
  bool ReadAvailable();

  int fd_ = -1;
  std::string buffer_;
};

// A pseudo-terminal we make ourselves: the program opens its slave as a serial device
// (QUORVEL_COMn=/dev/pts/N) and sets the line up with termios; we hold the master, which
// reports those settings.
class PtyCable {
 public:
  PtyCable();
  ~PtyCable();
  PtyCable(const PtyCable&) = delete;
  PtyCable& operator=(const PtyCable&) = delete;

  const std::string& DevicePath() const { return slavePath_; }
  RemoteEnd& End() { return master_; }

 private:
  RemoteEnd master_;
  int slave_ = -1;  // held open, so that the master never sees a hang-up between opens
  std::string slavePath_;
};

// socat's null-modem cable: the program's end is its DevicePath().
using testing::SocatCable;
// The cable's far end, opened; throws HarnessError when it cannot be.
RemoteEnd OpenFarEnd(const SocatCable& cable);
// Nothing written on the far end is still on its way: not in the far end's output queue,
// not in socat, and nothing unread at the program's end.
bool Drained(const SocatCable& cable, const RemoteEnd& far);

// A TCP server on 127.0.0.1 with a port of the kernel's choosing.
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // Until a caller has connected; throws HarnessError at the deadline.
  RemoteEnd Accept(AppUnderTest& app, milliseconds deadline = kDefaultDeadline);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

using testing::TempDir;

// A byte string for failure messages: printable ASCII as it is, the rest as \xNN.
std::string Printable(std::string_view bytes);

}  // namespace quorvel::e2e
