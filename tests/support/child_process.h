// One way for the tests to start another program (a peer such as socat or sx, the program
// itself in a pseudo-terminal): in a process group of its own, so that whatever it starts
// goes with it; optionally under timeout(1), so that it ends by itself even if the test
// does not; stopped and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct ChildOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a '/'
  // NAME=value strings; nullopt: our own environment.
  std::optional<std::vector<std::string>> environment;
  std::filesystem::path directory;  // empty: our own
  // Descriptors for the child's standard input, output and error; -1: /dev/null.
  int input = -1;
  int output = -1;
  int errors = -1;
  // A pseudo-terminal's slave: the child gets a session of its own with this as its
  // controlling terminal and as all three standard descriptors (the others are ignored).
  int terminal = -1;
  int limitSeconds = 0;  // > 0: under timeout(1), killed that long after the start
  // When the object goes: 0 kills the group at once; more sends SIGTERM first and gives it
  // this long to end.
  int graceMs = 0;
};

class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be found or the fork fails; a program
  // that cannot be executed ends with status 127.
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // True once the child has ended and been reaped; block waits for that.
  bool Reap(bool block);
  bool Running() { return !Reap(false); }
  // The status as waitpid gave it; only once reaped.
  int RawStatus() const { return rawStatus_; }
  // Until the child ends by itself: its exit status (128 + the signal when a signal ended
  // it), or -1 when the time ran out first.
  int Wait(int timeoutMs);
  // A signal to the child alone, while it runs.
  void Signal(int signalNumber);
  // Ends the child and everything in its group as graceMs says, and reaps it.
  void Stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int rawStatus_ = 0;
  int graceMs_ = 0;
};

}  // namespace quorvel::testing
