// Host mode in the real program with its embedded modem listening on a loopback port, and the
// steps of a call that several host tests take: the log-in, the files menu, the log-off.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callers.h"
#include "harness.h"
#include "screens.h"
#include "support/binary_data.h"
#include "support/log_lines.h"

namespace quorvel::e2e {

inline const std::string kPlainUsers = "bob,secret\r\n";

using testing::BinaryData;  // every byte value, telnet's IAC and CR among them

// The data padded to whole XMODEM blocks.
std::string Padded(const std::string& data, char pad);
void WriteFile(const std::filesystem::path& path, std::string_view content);
// A QUORVEL.USR line made by the program's own --user-line, from two lines of input.
std::string UserLine(const std::string& name, const std::string& password);

// Until the predicate holds, the program's screen read meanwhile (it need not settle: a
// transfer keeps it busy); false at the deadline.
bool PumpUntil(AppUnderTest& app, const std::function<bool()>& predicate, milliseconds deadline);

// How many times the text is in the log text.
int Occurrences(const std::string& log, std::string_view text);

// The program at its main menu with the modem listening, then in host mode waiting for a call
// (or, with untilSetUp false, just after the log file's name was given).
struct HostRig {
  explicit HostRig(std::vector<std::pair<std::string, std::string>> files,
                   const std::string& logAnswer = "host.log", bool untilSetUp = true);
  AppOptions Options(std::vector<std::pair<std::string, std::string>> files);
  // Host mode has set the modem to answer for the next call: the log holds the set-up line
  // once more.
  void WaitForNextCall();
  std::string Log();
  // Until the log holds the text count times (it is written as the calls go).
  void WaitForLog(const std::string& text, int count, milliseconds deadline);
  void AbortHostMode();

  std::uint16_t port;
  AppUnderTest app;
  std::filesystem::path callerDir;
  std::string logName;
  int waits = 0;
};

void ExpectLogLines(const std::string& log, const std::vector<std::string>& expected);
void LogIn(AppUnderTest& app, Caller& caller, const std::string& answer);
// From the main menu: F, the files choice, the name, and the transfer type when one is asked.
void FilesChoice(AppUnderTest& app, Caller& caller, const std::string& choice,
                 const std::string& name = "", const std::string& type = "");
// L at the main menu: the call ends, the log says so, and host mode is ended.
std::string LogOffAndEnd(HostRig& rig, Caller& caller);
// Whether the process of a pid file is gone (a zombie nobody reaps counts as gone).
bool ProcessGone(const std::filesystem::path& pidFile);

}  // namespace quorvel::e2e
