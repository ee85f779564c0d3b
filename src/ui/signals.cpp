#include "ui/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <memory>
#include <system_error>
#include <vector>

#include "ui/curses_screen.h"

namespace quorvel::ui {
namespace {

// Written to the pipe: the ends of the program, and the wake-ups for a redraw (a new size, or
// the program continuing after a stop, when the screen may hold anything). Every signal sent
// from outside whose default would end the process ends it the ordinary way instead, so that
// no such signal leaves the terminal raw or a lock file or pty link behind; the real-time
// signals join them at run time.
constexpr std::array kPipedSignals = {SIGTERM,   SIGHUP,    SIGINT,   SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM,   SIGVTALRM, SIGPROF,  SIGXCPU, SIGPOLL, SIGPWR,
                                      SIGSTKFLT, SIGTRAP,   SIGWINCH, SIGCONT};
// Signals that only say a write failed, which the write's own error return says too, and the
// program reports it and goes on: a link or printer pipe that has gone (PIPE), a file that
// has reached the file-size limit, as a full disk would (XFSZ).
constexpr std::array kIgnoredSignals = {SIGPIPE, SIGXFSZ};
// Faults of the program itself: it cannot go on, but the terminal and the files on the file
// system are put right before the default action ends it.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
// Room for the crash handler when the fault is a stack overflow.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;

// The write end of the signal pipe. A handler can reach nothing but a process-wide object,
// so this is one (with the screen's saved modes and ResizePending); the program's own state
// all lives in the objects main builds. There is one SignalSource at a time.
std::atomic<int> signalPipe{-1};
// What a crash leaves to be removed (lock files, pty links); set by main.
std::atomic<void (*)()> crashCleanup{nullptr};

bool OnlyWakes(int number) {
  return number == SIGWINCH || number == SIGCONT;
}

void OnPipedSignal(int number) {
  const int savedErrno = errno;
  if (OnlyWakes(number)) SignalSource::ResizePending().store(true);
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);  // a full pipe has this signal already
  }
  errno = savedErrno;
}

void OnCrashSignal(int number) {
  if (auto cleanup = crashCleanup.load()) cleanup();
  CursesScreen::EmergencyRestore();
  // SA_RESETHAND has put back the default action: it ends the process (with a core dump
  // where the system keeps one) once this handler returns.
  raise(number);
}

// Stopped from outside (kill -TSTP; the keyboard's Ctrl-Z is a plain key): the shell gets its
// normal screen while the program is stopped, and the program's screen comes back after.
void OnStopSignal(int) {
  const int savedErrno = errno;
  CursesScreen::EmergencyRestore();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &standard, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  // The default action stops the process here (the system drops it for an orphaned process
  // group, which no shell could continue).
  raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  CursesScreen::EmergencyResume();
  OnPipedSignal(SIGCONT);
  errno = savedErrno;
}

}  // namespace

struct SignalSource::Previous {
  std::vector<std::pair<int, struct sigaction>> actions;
  // Left unfilled: a crash handler is the only one to run on it, and pages never touched
  // are not resident (filled, the 64 KiB were the largest part of the program's own heap).
  std::unique_ptr<char[]> alternateStack;
  stack_t stack{};
  bool stackInstalled = false;
};

void SignalSource::SetCrashCleanup(void (*cleanup)()) {
  crashCleanup.store(cleanup);
}

std::atomic<bool>& SignalSource::ResizePending() {
  static std::atomic<bool> pending{false};  // constant-initialised: safe in a handler
  return pending;
}

SignalSource::SignalSource(pc::Machine& machine)
    : machine_(machine), previous_(std::make_unique<Previous>()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make the signal pipe");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  signalPipe.store(writeFd_);

  Previous& previous = *previous_;
  previous.alternateStack = std::make_unique_for_overwrite<char[]>(kAlternateStackBytes);
  stack_t stack{};
  stack.ss_sp = previous.alternateStack.get();
  stack.ss_size = kAlternateStackBytes;
  previous.stackInstalled = sigaltstack(&stack, &previous.stack) == 0;

  auto install = [&](int number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    struct sigaction found {};
    if (sigaction(number, &action, &found) == 0) previous.actions.emplace_back(number, found);
  };
  for (int number : kPipedSignals)
    install(number, OnPipedSignal, SA_RESTART);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    install(number, OnPipedSignal, SA_RESTART);
  for (int number : kCrashSignals)
    install(number, OnCrashSignal, SA_RESETHAND | SA_ONSTACK);
  install(SIGTSTP, OnStopSignal, SA_RESTART);
  for (int number : kIgnoredSignals)
    install(number, SIG_IGN, 0);
}

SignalSource::~SignalSource() {
  Previous& previous = *previous_;
  for (auto it = previous.actions.rbegin(); it != previous.actions.rend(); ++it)
    sigaction(it->first, &it->second, nullptr);
  if (previous.stackInstalled) sigaltstack(&previous.stack, nullptr);
  signalPipe.store(-1);
  close(readFd_);
  close(writeFd_);
}

int SignalSource::Fd() const {
  return readFd_;
}

void SignalSource::OnReadable() {
  unsigned char numbers[64];
  for (;;) {
    const ssize_t n = read(readFd_, numbers, sizeof numbers);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (OnlyWakes(numbers[i]))
        machine_.NotifyEvent();  // the screen redraws at the program's next wait
      else
        machine_.RequestTermination(numbers[i]);
    }
  }
}

}  // namespace quorvel::ui
