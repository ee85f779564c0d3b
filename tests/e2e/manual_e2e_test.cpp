// The script manual's examples and recipes, taken from the manual's own text and run against
// real remotes: a shell behind socat that asks for a log-in, a host of the test's own on a
// pseudo-terminal cable or a TCP call through the embedded modem, and sx.
//
// A block of the manual is named by the comment line before it: "<!-- file: NAME -->" is a
// file a user would write, "<!-- sends: NAME WORDS... -->" what the command file NAME, started
// with those words, sends to the line. Every "sends" block is run here by itself; the recipes
// have a test each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callers.h"
#include "harness.h"
#include "pty_cable.h"
#include "remote_end.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {
namespace {

using namespace std::chrono_literals;

// The words every example runs with: the password the recipes take from the environment,
// and the greeting the expansion example reads.
const std::vector<std::pair<std::string, std::optional<std::string>>> kExampleEnvironment = {
    {"HOSTPASS", "secret"}, {"GREETING", "hello there"}};

struct SendsBlock {
  std::vector<std::string> commandLine;  // the command file, then its words
  std::string sent;                      // each line with CR LF, as the line receives it
};

void PrintTo(const SendsBlock& block, std::ostream* out) {
  for (const std::string& word : block.commandLine)
    *out << word << ' ';
}

struct Manual {
  std::map<std::string, std::string> files;  // each line ended by LF, as an editor writes it
  std::vector<SendsBlock> sends;
};

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

Manual ReadManual() {
  Manual manual;
  std::ifstream in(QUORVEL_SCRIPT_MANUAL);
  if (!in) throw HarnessError("cannot read " QUORVEL_SCRIPT_MANUAL);
  std::string name;
  bool sends = false;
  for (std::string line; std::getline(in, line);) {
    const std::string file = "<!-- file: ";
    const std::string sent = "<!-- sends: ";
    if (line.rfind(file, 0) == 0 || line.rfind(sent, 0) == 0) {
      sends = line.rfind(sent, 0) == 0;
      name = line.substr((sends ? sent : file).size());
      name = name.substr(0, name.find(" -->"));
      if (!std::getline(in, line) || line.rfind("```", 0) != 0)
        throw HarnessError("no code block after the name " + name);
      std::string body;
      while (std::getline(in, line) && line.rfind("```", 0) != 0)
        body += line + (sends ? "\r\n" : "\n");
      if (sends)
        manual.sends.push_back({Words(name), body});
      else
        manual.files[name] = body;
    }
  }
  return manual;
}

const Manual& TheManual() {
  static const Manual manual = ReadManual();
  return manual;
}

std::string File(const std::string& name) {
  const auto found = TheManual().files.find(name);
  if (found == TheManual().files.end()) throw HarnessError("the manual has no file " + name);
  return found->second;
}

// The program started as the manual says, with the files the manual gives.
AppOptions FromManual(std::vector<std::string> commandLine, std::vector<std::string> files) {
  AppOptions options;
  options.arguments = std::move(commandLine);
  options.environment = kExampleEnvironment;
  for (const std::string& name : files)
    options.files.emplace_back(name, File(name));
  return options;
}

// A shell host behind socat: it asks for a user name and a password (alice, secret), then
// gives an interactive shell whose prompt is "$ ", in a directory of its own.
struct ShellHost {
  ShellHost() : link(dir.Path() / "line") {
    std::filesystem::create_directory(dir.Path() / "home");
    testing::WriteFile(dir.Path() / "login.sh",
                       // CR LF from the far end is one line end, as a terminal's Enter.
                       "stty igncr\n"
                       "printf 'Welcome\\nlogin: '\n"
                       "read user\n"
                       "stty -echo\n"
                       "printf 'Password: '\n"
                       "read pass\n"
                       "stty echo\n"
                       "printf '\\n'\n"
                       "if [ \"$user\" = alice ] && [ \"$pass\" = secret ]; then\n"
                       "  PS1='$ ' exec /bin/sh -i\n"
                       "fi\n"
                       "echo 'Login incorrect'\n");
    testing::ChildOptions socat;
    socat.argv = {"socat", "pty,link=" + link.string() + ",raw,echo=0",
                  "EXEC:/bin/sh " + (dir.Path() / "login.sh").string() + ",pty,stderr,setsid,ctty"};
    socat.environment =
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + (dir.Path() / "home").string()};
    socat.directory = dir.Path() / "home";
    socat.limitSeconds = 90;
    process = std::make_unique<testing::ChildProcess>(socat);
    if (!WaitForPath(nullptr, link)) throw HarnessError("socat made no line");
  }
  std::filesystem::path Home() const { return dir.Path() / "home"; }
  TempDir dir;
  std::filesystem::path link;
  std::unique_ptr<testing::ChildProcess> process;
};

// ---- Every example that shows what it sends ----

class ManualExample : public ::testing::TestWithParam<SendsBlock> {};

TEST_P(ManualExample, SendsWhatTheManualShows) {
  const SendsBlock& example = GetParam();
  std::vector<std::string> files;
  for (const auto& [name, body] : TheManual().files)
    files.push_back(name);
  // Our own cable: what the program sends waits for us even when it has ended by then.
  PtyCable cable;
  AppOptions options = FromManual(example.commandLine, files);
  options.environment.emplace_back("QUORVEL_COM1", cable.DevicePath());
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  const std::string sent = cable.End().Receive(app, example.sent.size());
  EXPECT_EQ(Printable(sent), Printable(example.sent));
  EXPECT_EQ(Printable(cable.End().Pending()), "") << "nothing more than the manual shows";
}

std::string ExampleName(const ::testing::TestParamInfo<SendsBlock>& info) {
  std::string name;
  for (char c : info.param.commandLine[0])
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, ManualExample, ::testing::ValuesIn(TheManual().sends),
                         ExampleName);

TEST(ManualE2e, TheManualHasItsExamples) {
  // A renamed marker would leave examples unrun without a word: the count of each kind is
  // held here as the manual has them.
  EXPECT_GE(TheManual().sends.size(), 8u);
  EXPECT_GE(TheManual().files.size(), 15u);
}

// ---- The first command file and the recipes ----

TEST(ManualE2e, TheFirstCommandFileLogsOnToAShell) {
  ShellHost host;
  AppOptions options = FromManual({"first.cmd"}, {"first.cmd"});
  options.environment.emplace_back("QUORVEL_COM1", host.link.string());
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(30'000ms), ExitStatus::Code(0)) << app.Dump();
  EXPECT_FALSE(app.Screen().Shows("Time-out")) << app.Dump();
}

TEST(ManualE2e, RecipeCaptureASession) {
  ShellHost host;
  AppOptions options = FromManual({"capture.cmd", "alice"}, {"capture.cmd"});
  options.environment.emplace_back("QUORVEL_COM1", host.link.string());
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(40'000ms), ExitStatus::Code(0)) << app.Dump();
  const std::string session = testing::ReadFile(app.WorkDir() / "session.log");
  EXPECT_NE(session.find("Linux"), std::string::npos) << session;  // uname -s
  EXPECT_NE(session.find("proc"), std::string::npos) << session;   // ls /
  EXPECT_EQ(session.find("secret"), std::string::npos) << "the password is not captured";
}

// A TCP listener on a port of our choosing, bound only when the test says.
class PortListener {
 public:
  explicit PortListener(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0)
      throw HarnessError("cannot listen on port " + std::to_string(port));
  }
  ~PortListener() { close(fd_); }
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;
  RemoteEnd Accept(AppUnderTest& app) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return RemoteEnd(fd);
      app.Pump(20ms);
    }
    throw HarnessError("nobody called\n" + app.Dump());
  }

 private:
  int fd_ = -1;
};

// The host's side of a log-on as the recipes expect it.
void LogOn(AppUnderTest& app, RemoteEnd& host, const std::string& user,
           const std::string& password) {
  host.Send(app, "Welcome\r\nlogin: ");
  EXPECT_EQ(Printable(host.Receive(app, user.size() + 2)), Printable(user + "\r\n"));
  host.Send(app, "Password: ");
  EXPECT_EQ(Printable(host.Receive(app, password.size() + 2)), Printable(password + "\r\n"));
  host.Send(app, "\r\n$ ");
}

TEST(ManualE2e, RecipeDialWithRetry) {
  // The first call finds nobody there (BUSY); we listen meanwhile, and the retry connects.
  const std::uint16_t port = testing::FreeLoopbackPort();
  const std::string number = "tcp:127.0.0.1:" + std::to_string(port);
  AppOptions options = FromManual({"dial.cmd", number, "alice"}, {"dial.cmd"});
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(
      app.WaitUntil([](const Screen& s) { return s.Shows("No connection at try 1"); }, 20'000ms))
      << app.Dump();
  PortListener listener(port);
  RemoteEnd host = listener.Accept(app);
  LogOn(app, host, "alice", "secret");
  // Terminal mode after the script: what is typed goes to the host.
  ASSERT_TRUE(
      app.WaitUntil([](const Screen& s) { return s.Shows("To Exit Terminal Mode"); }, 20'000ms))
      << app.Dump();
  app.Type("ls\r");
  EXPECT_EQ(Printable(host.Receive(app, 3)), Printable("ls\r"));
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); })) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

TEST(ManualE2e, RecipeUploadLinesThatWaitForAPrompt) {
  OnPtyCable cable(FromManual({"upload.cmd"}, {"upload.cmd", "orders.txt"}));
  AppUnderTest& app = cable.app;
  RemoteEnd& host = cable.line;
  for (const char* order : {"ORDER 1 APPLES\r\n", "ORDER 2 PEARS\r\n", "ORDER 3 PLUMS\r\n"}) {
    app.Pump(200ms);
    EXPECT_EQ(Printable(host.Pending()), "") << "sent before its prompt";
    host.Send(app, "> ");
    EXPECT_EQ(Printable(host.Receive(app, std::string(order).size())), Printable(order));
  }
  host.Send(app, "> ");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  EXPECT_EQ(Printable(host.Pending()), "") << "no empty line after the last";
}

TEST(ManualE2e, RecipeUploadEndsWithItsStatusWhenThePromptStops) {
  OnPtyCable cable(FromManual({"upload.cmd"}, {"upload.cmd", "orders.txt"}));
  cable.line.Send(cable.app, "> ");
  EXPECT_EQ(Printable(cable.line.Receive(cable.app, 16)), Printable("ORDER 1 APPLES\r\n"));
  // As the manual says: the line whose prompt timed out is still sent, and the time-out is
  // acted on after the next line, which is not.
  EXPECT_EQ(Printable(cable.line.Receive(cable.app, 15, 20'000ms)), Printable("ORDER 2 PEARS\r\n"));
  EXPECT_EQ(cable.app.WaitExit(20'000ms), ExitStatus::Code(2)) << cable.app.Dump();
  EXPECT_EQ(Printable(cable.line.Pending()), "");
}

// The fetch recipe against a real shell, whose sx sends the report by XMODEM.
TEST(ManualE2e, RecipeFetchByXmodemEndsWithStatus0) {
  ShellHost host;
  std::string report;
  for (int i = 0; i < 1000; ++i)
    report += static_cast<char>((i * 13) & 0xFF);
  testing::WriteFile(host.Home() / "report.bin", report);
  AppOptions options = FromManual({"fetch.cmd", "alice"}, {"fetch.cmd"});
  options.environment.emplace_back("QUORVEL_COM1", host.link.string());
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  EXPECT_EQ(app.WaitExit(60'000ms), ExitStatus::Code(0)) << app.Dump();
  std::string padded = report;
  padded.resize((report.size() + 127) / 128 * 128, '\x1a');
  EXPECT_TRUE(testing::ReadFile(app.WorkDir() / "report.bin") == padded);
}

TEST(ManualE2e, RecipeFetchEndsWithStatus3WhenTheTransferFails) {
  // A host that logs the caller on and then hangs up instead of sending.
  TcpListener listener;
  AppOptions options = FromManual({"fetch.cmd", "alice"}, {"fetch.cmd"});
  options.environment.emplace_back("QUORVEL_COM1",
                                   "tcp:127.0.0.1:" + std::to_string(listener.Port()));
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  {
    RemoteEnd host = listener.Accept(app);
    LogOn(app, host, "alice", "secret");
    EXPECT_EQ(Printable(host.Receive(app, 15)), Printable("sx report.bin\r\n"));
  }
  EXPECT_EQ(app.WaitExit(60'000ms), ExitStatus::Code(3)) << app.Dump();
}

TEST(ManualE2e, RecipeFormAsksBeforeDialling) {
  TcpListener listener;
  const std::string number = "tcp:127.0.0.1:" + std::to_string(listener.Port());
  AppOptions options = FromManual({"form.cmd", number}, {"form.cmd"});
  options.environment.emplace_back("QUORVEL_COM2", "none");
  AppUnderTest app(std::move(options));
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) {
    return s.Shows("Your user name on the host") && s.Text(5, 5, 5) == "User:";
  })) << app.Dump();
  app.Type("alice\r");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Your password on the host"); }))
      << app.Dump();
  app.Type("s3cret");
  app.Press(Key::F10);
  RemoteEnd host = listener.Accept(app);
  LogOn(app, host, "ALICE", "S3CRET");  // the form upper-cases what is typed
  ASSERT_TRUE(
      app.WaitUntil([](const Screen& s) { return s.Shows("To Exit Terminal Mode"); }, 20'000ms))
      << app.Dump();
  app.SendBytes("\x01");
  ASSERT_TRUE(app.WaitUntil([](const Screen& s) { return s.Shows("Viewflag"); })) << app.Dump();
  app.Type("N");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

TEST(ManualE2e, RecipeFailCleanlyOnAMissedPrompt) {
  OnPtyCable cable(FromManual({"failsafe.cmd", "alice"}, {"failsafe.cmd"}));
  cable.line.Send(cable.app, "login: ");
  EXPECT_EQ(Printable(cable.line.Receive(cable.app, 7)), Printable("alice\r\n"));
  // No password prompt: the program ends by itself with the recipe's status, before terminal
  // mode, and sends nothing more.
  EXPECT_EQ(cable.app.WaitExit(30'000ms), ExitStatus::Code(2)) << cable.app.Dump();
  EXPECT_EQ(Printable(cable.line.Pending()), "");
}

// ---- Host mode ----

// Until the file holds the text, the program's screen read meanwhile.
bool WaitForText(AppUnderTest& app, const std::filesystem::path& file, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(file) && testing::ReadFile(file).find(text) != std::string::npos)
      return true;
    app.Pump(20ms);
  }
  return false;
}

TEST(ManualE2e, HostModeFromACommandFile) {
  const std::uint16_t port = testing::FreeLoopbackPort();
  AppOptions options = FromManual({"host.cmd"}, {"host.cmd"});
  options.environment.emplace_back("QUORVEL_MODEM_LISTEN", "127.0.0.1:" + std::to_string(port));
  options.files.emplace_back("QUORVEL.USR", "bob,secret\n");
  AppUnderTest app(std::move(options));
  const auto log = app.WorkDir() / "host.log";
  ASSERT_TRUE(WaitForText(app, log, "ATV1 X1 S0=1")) << app.Dump();
  {
    auto caller = SocatCaller(port);
    caller->Send("\r");
    caller->Answer(app, "Enter username,password : ", "bob,secret\r");
    caller->Await(app, "QUORVEL Host mode version 2.4B2\r\n");
    caller->Answer(app, "Enter your choice : ", "l\r");
    caller->Await(app, "Logged off.\r\n");
  }
  ASSERT_TRUE(WaitForText(app, log, "Ending date and time = ")) << testing::ReadFile(log);
  // The operator's Ctrl-A ends host mode, and the command file's N the program.
  app.SendBytes("\x01");
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
  const std::string written = testing::ReadFile(log);
  EXPECT_NE(written.find("Enter username,password : bob"), std::string::npos) << written;
  EXPECT_EQ(written.find("secret"), std::string::npos) << written;
}

}  // namespace
}  // namespace quorvel::e2e
