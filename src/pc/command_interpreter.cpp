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
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace quorvel::pc {
namespace {

// How often the pause after a command looks whether the program is to end.
constexpr int kPauseLookMs = 100;
constexpr int kCallerAnswerMs = 60'000;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A name as the user gave it: one pair of surrounding quotes is not part of it.
std::string_view Unquote(std::string_view s) {
  s = TrimBlanks(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Splits off the first word (up to a blank) of a command line.
std::pair<std::string, std::string_view> FirstWord(std::string_view line) {
  line = TrimBlanks(line);
  std::size_t end = line.find_first_of(" \t");
  std::string word(line.substr(0, end));
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return {Upper(word), TrimBlanks(rest)};
}

bool IsPrinterName(std::string_view name) {
  std::string upper = Upper(TrimBlanks(name));
  return upper == "PRN" || upper == "LPT1" || upper == "PRN:" || upper == "LPT1:";
}

// A name whose last part matches every file of its directory, as *.* does.
bool NamesEveryFile(std::string_view name) {
  const std::size_t separator = name.find_last_of("\\/:");
  std::string_view part = separator == std::string_view::npos ? name : name.substr(separator + 1);
  const std::size_t dot = part.rfind('.');
  return dot != std::string_view::npos && part.substr(0, 1) == "*" &&
         part.substr(dot + 1, 1) == "*";
}

// Asks whether every file may go, until the answer is Y or N; anything that ends the input
// (Esc, Ctrl-C, no more input) is N.
bool ConfirmDeleteAll(const std::function<void(std::string_view)>& out,
                      const std::function<int()>& in) {
  out("\nAll files in directory will be deleted! Are you sure (Y/N)?");
  for (;;) {
    const int key = in();
    if (key == 0) {
      in();  // an extended key's scan code is no answer either
      continue;
    }
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
      out(std::string(1, static_cast<char>(key)) + "\n");
      return key == 'Y' || key == 'y';
    }
    if (key < 0 || key == 27 || key == 3) {
      out("\n");
      return false;
    }
  }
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
  Input fromPort = [fd = pair[1]] {
    pollfd ready{fd, POLLIN, 0};
    unsigned char key;
    if (poll(&ready, 1, kCallerAnswerMs) <= 0 || read(fd, &key, 1) != 1) return -1;
    return static_cast<int>(key);
  };
  std::string_view inner;
  if (CommandOfTail(rest, inner)) RunLine(comspec, inner, toPort, fromPort, pair[1]);
  close(pair[1]);
  // Let what the command wrote reach the line before the port is the program's again.
  for (int i = 0; i < 50; ++i) {
    machine_.WaitIoPass();
    int waiting = 0;
    if (ioctl(pair[0], FIONREAD, &waiting) != 0 || waiting == 0) break;
  }
  machine_.BridgePort(port, -1);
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
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (!machine_.TerminationPending()) {
    if (poll(&in, 1, kPauseLookMs) > 0) {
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

void CommandInterpreter::Delete(std::string_view names, const Output& out, const Input& in) {
  std::string_view name = Unquote(names);
  if (name.empty()) {
    out("Required parameter missing\n");
    return;
  }
  auto found = dos_.FindAll(name, 0);
  if (found.empty()) {
    out("File not found\n");
    return;
  }
  // Deleting a whole directory's files is asked about first, of the person at the keyboard
  // (a command file has no say in it).
  if (NamesEveryFile(name) && !ConfirmDeleteAll(out, in)) return;
  for (const DirectoryEntry& entry : found) {
    if (entry.attributes & dos::kReadOnly) {
      out("Access denied - " + entry.dosName + "\n");
      continue;
    }
    if (unlink(entry.path.c_str()) != 0) out("Access denied - " + entry.dosName + "\n");
  }
}

void CommandInterpreter::Copy(std::string_view arguments, const Output& out) {
  arguments = TrimBlanks(arguments);
  std::string_view source, target;
  // The target is the last word; everything before it is the source's name.
  std::size_t blank = arguments.find_last_of(" \t");
  if (blank == std::string_view::npos) {
    out("File cannot be copied onto itself\n");
    return;
  }
  source = Unquote(arguments.substr(0, blank));
  target = Unquote(arguments.substr(blank + 1));
  DosFile in;
  if (dos_.OpenRead(source, in) != dos::kOk) {
    out("File not found - " + std::string(source) + "\n");
    return;
  }
  std::string content;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;)
    content.append(reinterpret_cast<const char*>(buffer), n);
  if (IsPrinterName(target)) {
    std::string reason;
    if (!machine_.printer.Write(content, reason)) {
      out("Printer not ready: " + reason + "\n");
      return;
    }
  } else {
    DosFile dest;
    if (dos_.Create(target, dest) != dos::kOk || !dest.Write(content) || !dest.Close()) {
      out("Cannot write " + std::string(target) + "\n");
      return;
    }
  }
  out("        1 file(s) copied\n");
}

void CommandInterpreter::Directory(std::string_view pattern, const Output& out) {
  std::string name(Unquote(pattern));
  if (name.empty()) name = "*.*";
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name += "*.*";
  if (auto existing = dos_.ResolveExisting(name)) {
    struct stat st;
    if (stat(existing->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += "/*.*";
  }
  // DIR NAME means NAME.*, as DIR always had it.
  const std::size_t separator = name.find_last_of("\\/");
  const std::size_t lastPart = separator == std::string::npos ? 0 : separator + 1;
  if (name.find('.', lastPart) == std::string::npos) name += ".*";
  auto entries = dos_.FindAll(name, dos::kDirectory);
  if (entries.empty()) {
    out("File not found\n");
    return;
  }
  std::uint64_t total = 0;
  int files = 0;
  for (const DirectoryEntry& e : entries) {
    struct stat st {};
    stat(e.path.c_str(), &st);
    std::tm when{};
    localtime_r(&st.st_mtime, &when);
    char line[160];
    if (e.attributes & dos::kDirectory) {
      std::snprintf(line, sizeof line, "%-24s <DIR>     %02d-%02d-%02d  %2d:%02d\n",
                    e.dosName.c_str(), when.tm_mon + 1, when.tm_mday, when.tm_year % 100,
                    when.tm_hour, when.tm_min);
    } else {
      std::snprintf(line, sizeof line, "%-24s %9llu %02d-%02d-%02d  %2d:%02d\n", e.dosName.c_str(),
                    static_cast<unsigned long long>(e.size), when.tm_mon + 1, when.tm_mday,
                    when.tm_year % 100, when.tm_hour, when.tm_min);
      total += e.size;
      ++files;
    }
    out(line);
  }
  char summary[80];
  std::snprintf(summary, sizeof summary, "%9d File(s) %12llu bytes\n", files,
                static_cast<unsigned long long>(total));
  out(summary);
}

void CommandInterpreter::Type(std::string_view name, const Output& out) {
  DosFile in;
  if (dos_.OpenRead(Unquote(name), in) != dos::kOk) {
    out("File not found - " + std::string(Unquote(name)) + "\n");
    return;
  }
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
    std::string_view chunk(reinterpret_cast<const char*>(buffer), n);
    auto eof = chunk.find('\x1a');  // TYPE stops at the end-of-file mark
    out(chunk.substr(0, eof));
    if (eof != std::string_view::npos) break;
  }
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
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  // Between fork and exec the child of a threaded process may make only async-signal-safe
  // calls: a failed exec sends its errno through this pipe (which a good one closes), and
  // the message is written here.
  int execFailure[2];
  const bool reporting = pipe2(execFailure, O_CLOEXEC) == 0;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!onTerminal) {
      dup2(portFd, STDIN_FILENO);
      dup2(portFd, STDOUT_FILENO);
      dup2(portFd, STDERR_FILENO);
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
  if (pid > 0) {
    int status;
    // While the command runs the machine keeps serving the links (inline machines too).
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (onTerminal)
        usleep(10000);
      else
        machine_.WaitIoPass();
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  if (onTerminal) {
    handedOver_ = true;
    if (pauseAfter_ && !machine_.TerminationPending()) PauseOnTerminal();
    machine_.ResumeDisplay();
    machine_.PauseSources(false);
  }
}

}  // namespace quorvel::pc
