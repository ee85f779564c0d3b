/*
 * Brings the program under test into host mode and takes a caller through log-in, a files choice
 * and log-off. Constructing a HostRig starts the program and answers its prompts; the free
 * functions then work on the rig's app and a Caller. Progress on the host's side is judged by
 * polling the log file, which is counted from its start, so expected counts add up over the calls
 * of one rig.
 */
#include "host_rig.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quorvel::e2e {

namespace fs = std::filesystem;

// The outer modulo keeps whole blocks as they are: 130 bytes get 126 pads, but 128 or 0 bytes get
// none.
std::string Padded(const std::string& data, char pad) {
  return data + std::string((128 - data.size() % 128) % 128, pad);
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string UserLine(const std::string& name, const std::string& password) {
  ProcessCaller tool({QUORVEL_BINARY, "--user-line", name}, false, 30);
  tool.Send(password + "\n" + password + "\n");
  EXPECT_EQ(tool.Wait(nullptr, milliseconds(20'000)), 0) << tool.Heard();
  std::string line = tool.Heard();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// The predicate is tested before the clock, so one that already holds succeeds even with a zero
// deadline.
bool PumpUntil(AppUnderTest& app, const std::function<bool()>& predicate, milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    app.Pump(milliseconds(10));
  }
  return true;
}

int Occurrences(const std::string& log, std::string_view text) {
  int n = 0;
  // Stepping by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++n;
  return n;
}

// The port must stay declared before app in HostRig: members are initialised in that order, and
// Options() reads the port while logName and waits are not yet set.
HostRig::HostRig(std::vector<std::pair<std::string, std::string>> files,
                 const std::string& logAnswer, bool untilSetUp)
    : port(FreeLoopbackPort()), app(Options(std::move(files))) {
  EXPECT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
  app.Type("H");
  EXPECT_TRUE(app.WaitUntil([](const Screen& s) {
    return s.Shows("Enter log file name.(Blank line for no log).");
  })) << app.Dump();
  app.Type(logAnswer + "\r");
  // Only the part before a comma names the file; without a comma, find gives npos and the whole
  // answer is kept.
  logName = logAnswer.substr(0, logAnswer.find(','));
  if (untilSetUp) WaitForNextCall();
  callerDir = app.WorkDir().parent_path() / "caller";
  fs::create_directories(callerDir);
}

AppOptions HostRig::Options(std::vector<std::pair<std::string, std::string>> files) {
  AppOptions options;
  options.environment = {{"QUORVEL_MODEM_LISTEN", "127.0.0.1:" + std::to_string(port)}};
  options.files = std::move(files);
  return options;
}

void HostRig::WaitForNextCall() {
  // Earlier set-up lines stay in the log, so the second wait needs two of them.
  ++waits;
  WaitForLog("ATV1 X1 S0=1\r\n", waits, milliseconds(20'000));
}

std::string HostRig::Log() {
  return ReadFile(app.WorkDir() / logName);
}

void HostRig::WaitForLog(const std::string& text, int count, milliseconds deadline) {
  const bool done = PumpUntil(
      app, [&] { return Occurrences(Log(), text) >= count; }, deadline);
  EXPECT_TRUE(done) << "the log does not hold " << count << " x " << text << ":\n" << Log();
}

void HostRig::AbortHostMode() {
  app.SendBytes("\x01");
  EXPECT_TRUE(app.WaitUntil(MenuShown)) << app.Dump();
}

void ExpectLogLines(const std::string& log, const std::vector<std::string>& expected) {
  EXPECT_EQ(testing::MissingLogLines(log, expected), "");
}

void LogIn(AppUnderTest& app, Caller& caller, const std::string& answer) {
  caller.Send("\r");  // the Enter the host waits for
  caller.Answer(app, "Enter username,password : ", answer + "\r");
  caller.Await(app, "QUORVEL Host mode version 2.4B2\r\n");
}

void FilesChoice(AppUnderTest& app, Caller& caller, const std::string& choice,
                 const std::string& name, const std::string& type) {
  caller.Answer(app, "Enter your choice : ", "f\r");
  caller.Answer(app, "Enter your choice : ", choice + "\r");
  if (!name.empty()) caller.Answer(app, "Enter file name : ", name + "\r");
  if (!type.empty()) caller.Answer(app, "Enter type of transfer : ", type + "\r");
}

std::string LogOffAndEnd(HostRig& rig, Caller& caller) {
  caller.Answer(rig.app, "Enter your choice : ", "l\r");
  caller.Await(rig.app, "Logged off.\r\n");
  // Waiting for the ending line before the abort puts it in the returned log.
  rig.WaitForLog("Ending date and time = ", 1, milliseconds(10'000));
  rig.AbortHostMode();
  return rig.Log();
}

bool ProcessGone(const fs::path& pidFile) {
  const std::string text = ReadFile(pidFile);
  // An empty pid file counts as not gone, so a poll goes on.
  if (text.empty()) return false;
  const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(text)) + "/stat");
  // The command name in parentheses may itself hold ")", so the last one is taken; in "42 (a) b)
  // Z" the state follows it after a blank.
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

}  // namespace quorvel::e2e
