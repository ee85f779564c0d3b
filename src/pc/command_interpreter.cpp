#include "pc/command_interpreter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pc/command_words.h"
#include "pc/process_group.h"

namespace quorvel::pc {
namespace {

// How often the pause after a command looks whether the program is to end.
constexpr int kPauseLookMs = 100;
constexpr int kCallerAnswerMs = 60'000;
// How often a wait for a command run on the terminal looks whether it has ended.
constexpr std::uint32_t kCommandLookMs = 10;

// While a command has the terminal, the INT and QUIT of its keys (Ctrl-C, Ctrl-\) go to the
// whole foreground group and are the command's, as with system(); the same signals sent by
// another process are still for this program, whose own handlers (saved here, where a
// handler can reach them) end it once the command has ended.
struct sigaction keyboardSignalHandlers[2];

void OnKeyboardSignalDuringCommand(int number, siginfo_t* info, void* context) {
  if (info && info->si_code == SI_KERNEL) return;  // raised by the terminal's keys
  const struct sigaction& own = keyboardSignalHandlers[number == SIGINT ? 0 : 1];
  if (own.sa_flags & SA_SIGINFO) {
    own.sa_sigaction(number, info, context);
  } else if (own.sa_handler != SIG_DFL && own.sa_handler != SIG_IGN) {
    own.sa_handler(number);
  }
}

// Splits off the first word (up to a blank) of a command line.
std::pair<std::string, std::string_view> FirstWord(std::string_view line) {
  line = TrimBlanks(line);
  std::size_t end = line.find_first_of(" \t");
  std::string word(line.substr(0, end));
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return {Upper(word), TrimBlanks(rest)};
}

// "/c text" gives the text; anything else has no command to run.
bool CommandOfTail(std::string_view tail, std::string_view& command) {
  tail = TrimBlanks(tail);
  if (tail.size() < 2 || tail[0] != '/' || (tail[1] != 'c' && tail[1] != 'C')) return false;
  command = TrimBlanks(tail.substr(2));
  return true;
}

// "command < COMn > COMn rest": the port number (0 or 1) and the rest, or -1.
int RedirectedPort(std::string_view line, std::string_view& rest) {
  std::string upper = Upper(line);
  for (int port = 0; port < 2; ++port) {
    std::string name = "COM" + std::to_string(port + 1);
    std::string prefix = "COMMAND < " + name + " > " + name;
    if (upper.rfind(prefix, 0) == 0 &&
        (upper.size() == prefix.size() || upper[prefix.size()] == ' ')) {
      rest = line.substr(prefix.size());
      return port;
    }
  }
  return -1;
}

}  // namespace

bool CommandInterpreter::Execute(std::string_view comspec, std::string_view tail, bool pauseAfter) {
  pauseAfter_ = pauseAfter;
  handedOver_ = false;
  Output screen = [this](std::string_view text) {
    for (char c : text) {
      if (c == '\n') crt_.Write('\r');
      crt_.Write(c);
    }
  };
  Input keyboard = [this] { return static_cast<unsigned char>(crt_.ReadKey()); };
  std::string_view line;
  if (!CommandOfTail(tail, line)) {
    RunExternal(comspec, {}, -1);  // no /c: an interactive interpreter
    return handedOver_;
  }
  std::string_view rest;
  int port = RedirectedPort(line, rest);
  if (port < 0) {
    RunLine(comspec, line, screen, keyboard, -1);
    return handedOver_;
  }
  // The second interpreter works with its input and output on the port.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  machine_.BridgePort(port, pair[0]);
  Output toPort = [this, fd = pair[1]](std::string_view text) {
    std::string dos;
    for (char c : text) {
      if (c == '\n') dos += '\r';
      dos += c;
    }
    std::size_t done = 0;
    while (done < dos.size()) {
      ssize_t n = send(fd, dos.data() + done, dos.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        machine_.WaitIoPass();  // the line is slower than the command: let it catch up
        continue;
      }
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  };
  // The caller answers over the line; one who does not within a minute has said no.
  Input fromPort = [this, fd = pair[1]] {
    unsigned char key;
    if (!machine_.AwaitDescriptor(fd, kCallerAnswerMs) || read(fd, &key, 1) != 1) return -1;
    return static_cast<int>(key);
  };
  std::string_view inner;
  if (CommandOfTail(rest, inner)) RunLine(comspec, inner, toPort, fromPort, pair[1]);
  // Let what the command wrote reach the line before the port is the program's again, for
  // as long as it moves: only a line on which nothing went for two seconds (or for 500
  // passes, on a test's clock that stands still) is given up on.
  auto lastMoved = std::chrono::steady_clock::now();
  for (int last = -1, still = 0; still < 500;) {
    machine_.WaitIoPass();
    int waiting = 0;
    if (ioctl(pair[0], FIONREAD, &waiting) != 0 || waiting == 0) break;
    if (last < 0 || waiting < last) {
      lastMoved = std::chrono::steady_clock::now();
      still = 0;
    } else if (++still, std::chrono::steady_clock::now() - lastMoved > std::chrono::seconds(2)) {
      break;
    }
    last = waiting;
  }
  // What the caller typed meanwhile and the command did not read is the program's next input.
  machine_.EndBridge(port, pair[1]);
  close(pair[1]);
  close(pair[0]);
  return false;
}

void CommandInterpreter::PauseOnTerminal() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  cfmakeraw(&raw);
  const char prompt[] = "\r\nAny key to continue";
  [[maybe_unused]] auto written = write(STDOUT_FILENO, prompt, sizeof prompt - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  // A signal to end the program ends the pause too: nobody may be there to press the key.
  while (!machine_.TerminationPending()) {
    if (machine_.AwaitDescriptor(STDIN_FILENO, kPauseLookMs)) {
      char key;
      if (read(STDIN_FILENO, &key, 1) >= 0 || errno != EINTR) break;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void CommandInterpreter::RunLine(std::string_view comspec, std::string_view line, const Output& out,
                                 const Input& in, int portFd) {
  if (TrimBlanks(line).empty()) return;
  if (RunInternal(line, out, in)) return;
  RunExternal(comspec, line, portFd);
}

bool CommandInterpreter::RunInternal(std::string_view line, const Output& out, const Input& in) {
  auto [word, rest] = FirstWord(line);
  if (word == "DEL" || word == "ERASE") {
    Delete(rest, out, in);
  } else if (word == "COPY") {
    Copy(rest, out);
  } else if (word == "DIR") {
    Directory(rest, out);
  } else if (word == "TYPE") {
    Type(rest, out);
  } else {
    return false;
  }
  return true;
}

namespace {

// A failed exec told its errno through pipeFd: the message goes to toFd, as the child's own
// error output would have had it.
void ReportExecFailure(int pipeFd, std::string_view program, int toFd) {
  int error = 0;
  ssize_t n;
  while ((n = read(pipeFd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof error)) return;  // closed by the exec: it ran
  const std::string message = std::string(program) + ": " + std::strerror(error) + "\n";
  [[maybe_unused]] auto written = write(toFd, message.data(), message.size());
}

}  // namespace

void CommandInterpreter::RunExternal(std::string_view comspec, std::string_view line, int portFd) {
  std::string program(comspec);
  std::string command(line);
  const bool onTerminal = portFd < 0;
  if (onTerminal) {
    machine_.RefreshDisplay(true);
    machine_.PauseSources(true);
    machine_.SuspendDisplay();
  }
  // Like system(): the interpreter's Ctrl-C is its own, not a request to end this program.
  struct sigaction keysToCommand {
  }, oldInt{}, oldQuit{};
  keysToCommand.sa_sigaction = OnKeyboardSignalDuringCommand;
  keysToCommand.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&keysToCommand.sa_mask);
  sigaction(SIGINT, nullptr, &keyboardSignalHandlers[0]);
  sigaction(SIGQUIT, nullptr, &keyboardSignalHandlers[1]);
  sigaction(SIGINT, &keysToCommand, &oldInt);
  sigaction(SIGQUIT, &keysToCommand, &oldQuit);
  // Between fork and exec the child of a threaded process may make only async-signal-safe
  // calls: a failed exec sends its errno through this pipe (which a good one closes), and
  // the message is written here.
  int execFailure[2];
  const bool reporting = pipe2(execFailure, O_CLOEXEC) == 0;
  // A command run for a caller writes into a pipe of ours, from which its output goes to the
  // port with CR LF line ends (a bare LF would make a staircase in the caller's terminal).
  int output[2] = {-1, -1};
  if (!onTerminal && pipe2(output, O_CLOEXEC) != 0) output[0] = output[1] = -1;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);  // the two that the program ignores
    signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!onTerminal) {
      setpgid(0, 0);  // a group of its own: a hang-up ends it and all it started
      const int out = output[1] >= 0 ? output[1] : portFd;
      dup2(portFd, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    if (command.empty())
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    else
      execl(program.c_str(), program.c_str(), "-c", command.c_str(), static_cast<char*>(nullptr));
    const int error = errno;
    if (reporting) {
      [[maybe_unused]] auto n = write(execFailure[1], &error, sizeof error);
    }
    _exit(127);
  }
  if (reporting) {
    close(execFailure[1]);
    if (pid > 0) ReportExecFailure(execFailure[0], program, onTerminal ? STDERR_FILENO : portFd);
    close(execFailure[0]);
  }
  if (pid > 0 && onTerminal) {
    int status;
    // The line goes on being read while the command has the terminal.
    while (waitpid(pid, &status, WNOHANG) == 0)
      machine_.AwaitDescriptor(-1, kCommandLookMs);
  } else if (pid > 0) {
    setpgid(pid, pid);  // as the child does: whichever runs first
    callerGroups_.push_back(pid);
    if (output[1] >= 0) close(output[1]);
    CallerOutput relay(output[0], portFd);
    AwaitCallerCommand(pid, relay);
    // What it wrote before it ended goes out; a job it left running keeps the pipe open and
    // is not waited for.
    for (int i = 0; i < 500 && relay.Pump(); ++i)
      machine_.WaitIoPass();
  } else if (output[1] >= 0) {
    close(output[1]);
  }
  if (output[0] >= 0) close(output[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (onTerminal) {
    handedOver_ = true;
    if (pauseAfter_ && !machine_.TerminationPending()) PauseOnTerminal();
    machine_.ResumeDisplay();
    machine_.PauseSources(false);
  }
}

bool CallerOutput::Pump() {
  bool moved = false;
  while (from_ >= 0 || !pending_.empty()) {
    if (!pending_.empty()) {
      const ssize_t n = send(to_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) pending_.clear();  // the port is gone
      if (!pending_.empty()) return true;  // the line is slower: the rest at the next pass
    }
    if (from_ < 0) break;
    pollfd ready{from_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(from_, buffer, sizeof buffer);
    if (n <= 0) {
      from_ = -1;  // the command and all it started have closed their output
      break;
    }
    moved = true;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n' && !lastWasCr_) pending_ += '\r';
      lastWasCr_ = buffer[i] == '\r';
      pending_ += buffer[i];
    }
  }
  return moved || !pending_.empty();
}

bool CommandInterpreter::AwaitCallerCommand(pid_t pid, CallerOutput& output) {
  int status;
  // While the command runs the machine keeps serving the links (inline machines too).
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (machine_.TerminationPending() || (endCallerCommand_ && endCallerCommand_())) {
      EndProcessGroup(pid, false);
      std::erase(callerGroups_, pid);
      return false;
    }
    output.Pump();
    machine_.WaitIoPass();
  }
  // Nothing left of it: its group's number may be another's one day.
  if (!GroupHasLiveMembers(pid)) std::erase(callerGroups_, pid);
  return true;
}

void CommandInterpreter::EndCallerCommands() {
  for (pid_t group : callerGroups_)
    if (GroupHasLiveMembers(group)) EndProcessGroup(group, true);
  callerGroups_.clear();
}

}  // namespace quorvel::pc
