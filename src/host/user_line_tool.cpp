#include "host/user_line_tool.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/user_file.h"

namespace quorvel {
namespace {

// One line of standard input; on a terminal the typing is not echoed.
bool ReadSecret(const char* prompt, std::string& secret) {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Through stdio, not iostreams: a program that includes <iostream> builds the standard
  // streams and their locales at every start, and this is the only line it would be for.
  secret.clear();
  bool got = false;
  for (int c; (c = std::getc(stdin)) != EOF;) {
    got = true;
    if (c == '\n') break;
    secret.push_back(static_cast<char>(c));
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  return got;
}

}  // namespace

int UserLineTool(const std::string& name) {
  std::string password, again;
  if (!ReadSecret("Password: ", password) || !ReadSecret("Password again: ", again)) {
    std::fputs("quorvel: no password given\n", stderr);
    return 1;
  }
  if (password != again) {
    std::fputs("quorvel: the two passwords differ\n", stderr);
    return 1;
  }
  std::string line, error;
  const bool made = MakeUserLine(name, password, line, error);
  password.assign(password.size(), '\0');
  again.assign(again.size(), '\0');
  if (!made) {
    std::fprintf(stderr, "quorvel: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace quorvel
