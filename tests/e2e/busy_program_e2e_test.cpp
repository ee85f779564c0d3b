// Nothing the line brings is lost while the program cannot show it: a terminal that stops
// reading the program's screen for a while, or a command run from U that has the terminal.
// The far end obeys XOFF, as a peer on a serial line does; every byte is in the capture after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "remote_end.h"
#include "screens.h"

namespace quorvel::e2e {
namespace {

using namespace std::chrono_literals;

// A far end that sends its text as fast as the line takes it, stopping at an XOFF until an
// XON, on a thread of its own (the test meanwhile may not read the program's screen).
class ObedientSender {
 public:
  ObedientSender(int fd, std::string text) : fd_(fd), text_(std::move(text)) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~ObedientSender() {
    stop_ = true;
    thread_.join();
  }
  bool Done() const { return done_; }
  int Xoffs() const { return xoffs_; }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::size_t at = 0;
    bool stopped = false;
    while (at < text_.size() && !stop_ && std::chrono::steady_clock::now() < deadline) {
      char in[256];
      for (ssize_t n; (n = read(fd_, in, sizeof in)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
          if (in[i] == '\x13') {
            stopped = true;
            ++xoffs_;
          } else if (in[i] == '\x11') {
            stopped = false;
          }
        }
      }
      if (!stopped) {
        const ssize_t n =
            write(fd_, text_.data() + at, std::min<std::size_t>(4096, text_.size() - at));
        if (n > 0) at += static_cast<std::size_t>(n);
      }
      pollfd p{fd_, static_cast<short>(POLLIN | (stopped ? 0 : POLLOUT)), 0};
      poll(&p, 1, 10);
    }
    done_ = at == text_.size();
  }

  int fd_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> xoffs_{0};
  std::thread thread_;
};

// 256 KiB of numbered lines.
std::string Lines() {
  std::string text;
  char line[80];
  for (int i = 1; text.size() < 256 * 1024; ++i) {
    std::snprintf(line, sizeof line, "line %06d of the far end's text, sent at full speed\r\n", i);
    text += line;
  }
  return text.substr(0, 256 * 1024 - 2) + "\r\n";
}

class BusyProgramE2e : public ::testing::Test {
 protected:
  BusyProgramE2e() : cable_(dir_.Path()), far_(OpenFarEnd(cable_)) {
    AppOptions options;
    options.environment = {{"QUORVEL_COM1", cable_.DevicePath().string()},
                           {"QUORVEL_COM2", "none"}};
    app_ = std::make_unique<AppUnderTest>(std::move(options));
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no main menu\n" + app_->Dump());
    app_->Type("O");
    if (!app_->WaitUntil([](const Screen& s) { return s.Shows("Enter file name : "); }))
      throw HarnessError("no file name asked for\n" + app_->Dump());
    app_->Type("capture.txt");
    app_->Press(Key::Enter);
    if (!app_->WaitUntil(MenuShown)) throw HarnessError("no menu after O\n" + app_->Dump());
  }

  void EnterTerminal() {
    app_->Type("T");
    if (!app_->WaitUntil(TerminalShown)) throw HarnessError("no terminal mode\n" + app_->Dump());
  }

  // Until every byte has come and is in the capture; then the screen ends with the last line.
  void ExpectAllCaptured(const ObedientSender& sender, const std::string& text) {
    const std::filesystem::path capture = app_->WorkDir() / "capture.txt";
    EXPECT_TRUE(app_->WaitUntil(
        [&](const Screen&) { return sender.Done() && ReadFile(capture).size() >= text.size(); },
        60s))
        << "sent all: " << sender.Done() << ", captured " << ReadFile(capture).size() << " of "
        << text.size();
    EXPECT_TRUE(ReadFile(capture) == text) << "the capture differs from what was sent";
    EXPECT_GT(sender.Xoffs(), 0) << "the far end was never throttled";
    const std::string last = text.substr(text.rfind("line ", text.size() - 3), 11);
    EXPECT_TRUE(app_->WaitUntil([&](const Screen& s) { return s.Shows(last); })) << app_->Dump();
    app_->SendBytes("\x01");
    ASSERT_TRUE(app_->WaitUntil(MenuShown)) << app_->Dump();
    app_->Type("N");
    EXPECT_EQ(app_->WaitExit(), ExitStatus::Code(0)) << app_->Dump();
  }

  TempDir dir_;
  SocatCable cable_;
  RemoteEnd far_;
  std::unique_ptr<AppUnderTest> app_;
};

TEST_F(BusyProgramE2e, ATerminalThatStopsReadingLosesNothing) {
  EnterTerminal();
  const std::string text = Lines();
  ObedientSender sender(far_.Fd(), text);
  std::this_thread::sleep_for(3s);  // the program's screen is not read meanwhile
  ExpectAllCaptured(sender, text);
}

TEST_F(BusyProgramE2e, ACommandRunFromULosesNothing) {
  app_->Type("U");
  ASSERT_TRUE(app_->WaitUntil([](const Screen& s) { return s.Shows("Enter Command Line"); }))
      << app_->Dump();
  app_->Type("touch started; sleep 3");
  app_->Press(Key::Enter);
  ASSERT_TRUE(app_->WaitUntil([&](const Screen&) {
    return std::filesystem::exists(app_->WorkDir() / "started");
  })) << app_->Dump();
  const std::string text = Lines();
  ObedientSender sender(far_.Fd(), text);
  // The port is given back while the command runs: what comes meanwhile waits in the kernel,
  // none of it dropped by a receiver that nobody empties.
  ASSERT_TRUE(app_->WaitUntil([](const Screen& s) { return s.Shows("Any key to continue"); }))
      << app_->Dump();
  app_->Type(" ");
  ASSERT_TRUE(app_->WaitUntil(MenuShown)) << app_->Dump();
  EnterTerminal();
  ExpectAllCaptured(sender, text);
}

}  // namespace
}  // namespace quorvel::e2e
