// Callers of the program's embedded modem on its listening port, for the host-mode tests:
// Debian's telnet client on a pseudo-terminal, socat on pipes, and a relay that speaks telnet
// in binary mode (through the program's own telnet codec, in the client's role) with the
// test's text or an lrzsz program behind it. Waiting for what a caller hears keeps the
// program's screen output read meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/child_process.h"
#include "support/free_port.h"

namespace quorvel::link {
class TelnetCodec;
}

namespace quorvel::e2e {

using testing::FreeLoopbackPort;

class Caller {
 public:
  Caller();
  virtual ~Caller() = default;
  virtual void Send(std::string_view text) = 0;
  // Everything heard so far.
  virtual std::string Heard() = 0;
  // The caller hangs up.
  virtual void HangUp() = 0;
  // Until the text comes, after what the previous wait found; throws HarnessError with what
  // was heard at the deadline.
  void Await(AppUnderTest& app, std::string_view text,
             milliseconds deadline = milliseconds(20'000));
  // Await, then send the reply.
  void Answer(AppUnderTest& app, std::string_view text, std::string_view reply) {
    Await(app, text);
    Send(reply);
  }
  // Whether the text has come since the previous wait, without waiting.
  bool HeardSinceMark(std::string_view text) {
    return Heard().find(text, mark_) != std::string::npos;
  }

 private:
  std::size_t mark_ = 0;
};

// A program with its standard input and output on a descriptor of ours (a pseudo-terminal
// or pipes), run under timeout(1), stopped and reaped when the object goes.
class ProcessCaller : public Caller {
 public:
  // onPty: the program gets a terminal (the telnet client), else pipes.
  ProcessCaller(std::vector<std::string> argv, bool onPty, int limitSeconds = 120);
  ~ProcessCaller() override;
  void Send(std::string_view text) override;
  std::string Heard() override;
  void HangUp() override;
  // Until the program has ended by itself; its exit status, or -1. The program under test
  // (when there is one) has its screen output read meanwhile.
  int Wait(AppUnderTest* app, milliseconds deadline);

 private:
  std::unique_ptr<testing::ChildProcess> child_;
  int fd_ = -1;  // pty master or the read end of its output
  int in_ = -1;  // where its input goes (the pty master, or a pipe)
  std::string heard_;
};

inline std::unique_ptr<ProcessCaller> TelnetClient(std::uint16_t port) {
  return std::make_unique<ProcessCaller>(
      std::vector<std::string>{"telnet", "127.0.0.1", std::to_string(port)}, true);
}
inline std::unique_ptr<ProcessCaller> SocatCaller(std::uint16_t port) {
  return std::make_unique<ProcessCaller>(
      std::vector<std::string>{"socat", "-", "TCP:127.0.0.1:" + std::to_string(port)}, false);
}

// The telnet relay: a thread carries the call between the socket and the test's text, or a
// program's standard input and output (sx, rx) while one runs; the test hears everything.
class TelnetRelay : public Caller {
 public:
  explicit TelnetRelay(std::uint16_t port);
  // On a call already made or answered (the relay takes the descriptor), in either role.
  TelnetRelay(int connected, bool answering);
  ~TelnetRelay() override;
  void Send(std::string_view text) override;
  std::string Heard() override;
  void HangUp() override;
  // Runs the program in dir with the call on its standard input and output (its standard
  // error into errorLog) until it ends; its exit status, or -1 at the deadline (then it is
  // killed).
  int Run(AppUnderTest* app, const std::vector<std::string>& argv, const std::filesystem::path& dir,
          const std::filesystem::path& errorLog, milliseconds deadline);
  // Starts the program as Run does and returns at once; Kill ends it.
  void Start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             const std::filesystem::path& errorLog);
  void Kill();
  bool Binary() const;
  // When the last program run got its first byte from the call, and when it ended.
  std::chrono::steady_clock::time_point FirstToProgram();
  std::chrono::steady_clock::time_point ProgramEnded();

 private:
  void Begin();
  void Loop();
  void Wake();

  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::unique_ptr<link::TelnetCodec> codec_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string heard_;
  std::string toSend_;
  int childFd_ = -1;  // our end of the program's socketpair, -1 when none
  bool childEnded_ = false;
  std::unique_ptr<testing::ChildProcess> child_;  // the test's thread alone touches it
  std::chrono::steady_clock::time_point firstToChild_{};
  std::chrono::steady_clock::time_point childExited_{};
};

}  // namespace quorvel::e2e
