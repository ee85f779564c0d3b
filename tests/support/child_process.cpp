/*
 * Starts a program with fork and exec, then waits for it, signals it or kills it with its process
 * group. The constructor prepares arguments, environment and descriptors in the parent, and the
 * child only rearranges them before exec. All waiting goes through Reap, which records the status
 * once; after that the pid may belong to another process, so Signal and Stop no longer use it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvel::testing {

namespace {

// execve does no search of its own, so the parent's PATH is searched here. An empty entry means
// the current directory; the <= in the loop lets a trailing colon count as one, as in "/bin:".
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start);
    candidate = (candidate.empty() ? "." : candidate) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not installed (not found in PATH)");
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// null at the end is what execve stops at.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Exit status 3 stays 3; an end by SIGKILL (9) gives 137.
int ExitCodeOf(int rawStatus) {
  return WIFEXITED(rawStatus) ? WEXITSTATUS(rawStatus) : 128 + WTERMSIG(rawStatus);
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : graceMs_(options.graceMs) {
  // Everything the child needs is made before the fork: between fork and exec a threaded
  // process may only make async-signal-safe calls.
  std::vector<std::string> argv = std::move(options.argv);
  if (argv.empty()) throw std::runtime_error("ChildProcess: no program");
  // With a limit of 30, {"sx", "f"} becomes timeout -k 2 30 sx f: SIGTERM after 30 seconds,
  // SIGKILL 2 seconds later if that was not enough.
  if (options.limitSeconds > 0)
    argv.insert(argv.begin(), {"timeout", "-k", "2", std::to_string(options.limitSeconds)});
  const std::string program = FindProgram(argv[0]);
  std::vector<char*> args = Pointers(argv);
  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  if (options.environment) {
    envStrings = *options.environment;
    envp = Pointers(envStrings);
  }
  char* const* env = options.environment ? envp.data() : environ;
  const std::string directory = options.directory.string();
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int terminal = options.terminal;
  const int fds[3] = {options.input >= 0 ? options.input : null,
                      options.output >= 0 ? options.output : null,
                      options.errors >= 0 ? options.errors : null};

  pid_ = fork();
  if (pid_ < 0) {
    const int error = errno;
    if (null >= 0) close(null);
    throw std::runtime_error(std::string("fork: ") + std::strerror(error));
  }
  if (pid_ == 0) {
    // A blocked mask and ignored signals survive exec, so both are reset; otherwise the program
    // could miss a SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
      signal(s, SIG_DFL);
    if (terminal >= 0) {
      // Only a session leader can take a controlling terminal, so setsid comes first. It also
      // makes the child leader of a new group, which Stop relies on.
      if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
      for (int target = 0; target < 3; ++target)
        if (dup2(terminal, target) < 0) _exit(126);
    } else {
      setpgid(0, 0);
      // Through fresh numbers first, so that one source that is another's target survives.
      int moved[3];
      // With input 1 and output 0, a direct dup2(1, 0) would overwrite the output's source before
      // it was copied.
      for (int i = 0; i < 3; ++i)
        if ((moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 3)) < 0) _exit(126);
      for (int i = 0; i < 3; ++i)
        if (dup2(moved[i], i) < 0) _exit(126);
    }
    // No other descriptor of the test process, such as a socket, may stay open in the child.
    close_range(3, ~0U, 0);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execve(program.c_str(), args.data(), env);
    _exit(127);
  }
  // Not done for a terminal: setsid fails in a process that already leads a group.
  if (terminal < 0) setpgid(pid_, pid_);  // the child does it too; whoever is first wins
  if (null >= 0) close(null);
}

ChildProcess::~ChildProcess() {
  Stop();
}

bool ChildProcess::Reap(bool block) {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  // 0 means that the child still runs, -1 that waitpid failed; neither counts as reaped.
  if (got != pid_) return false;
  reaped_ = true;
  rawStatus_ = status;
  return true;
}

int ChildProcess::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Reap comes before the clock, so a timeout of 0 still checks once.
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ExitCodeOf(rawStatus_);
}

void ChildProcess::Signal(int signalNumber) {
  if (pid_ > 0 && !reaped_) kill(pid_, signalNumber);
}

void ChildProcess::Stop() {
  if (pid_ <= 0 || reaped_) return;
  if (graceMs_ > 0) {
    kill(-pid_, SIGTERM);
    if (Wait(graceMs_) >= 0) return;
  }
  kill(-pid_, SIGKILL);  // the group: the child and anything it started
  // Reaches a child that has not yet made its own group, where the group kill finds nothing.
  kill(pid_, SIGKILL);
  Reap(true);
}

}  // namespace quorvel::testing
