// What the peer tests share: a link served as the waits serve it, real peer programs
// started under a time limit and never left behind, and small socket helpers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/net.h"
#include "pc/link.h"
#include "support/binary_data.h"
#include "support/child_process.h"

namespace quorvel::peer {

using Clock = std::chrono::steady_clock;
using testing::AllByteValues;

// Serves one link: waits on its descriptors, services it, writes what the test queued and
// collects what arrives. The link is read whenever it has something (credit is unlimited).
class LinkPump {
 public:
  explicit LinkPump(pc::Link& link) : link_(link) {}
  void Send(std::string_view bytes) { toSend_.append(bytes); }
  std::string& Received() { return received_; }
  std::string Take() {
    std::string out;
    out.swap(received_);
    return out;
  }

  void Pass(int maxWaitMs) {
    std::vector<pollfd> fds;
    link_.AddPollFds(fds, true, !toSend_.empty());
    int timeout = maxWaitMs;
    int t = link_.TimerMs();
    if (t >= 0 && t < timeout) timeout = t;
    // Bytes for a link with nothing to wait on before it takes them are offered again soon.
    if (!toSend_.empty() &&
        std::none_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.events & POLLOUT; }))
      timeout = std::min(timeout, 5);
    poll(fds.data(), fds.size(), timeout);
    link_.Service();
    if (!toSend_.empty()) {
      std::size_t n =
          link_.Write(reinterpret_cast<const std::uint8_t*>(toSend_.data()), toSend_.size());
      toSend_.erase(0, n);
    }
    std::uint8_t buffer[4096];
    while (std::size_t n = link_.Read(buffer, sizeof buffer))
      received_.append(reinterpret_cast<char*>(buffer), n);
  }
  // Serves the link until pred holds or the time is up; true when it held.
  bool Until(const std::function<bool()>& pred, int timeoutMs = 10'000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (Clock::now() > deadline) return false;
      Pass(20);
    }
    return true;
  }
  bool UntilReceived(std::string_view text, int timeoutMs = 10'000) {
    return Until([&] { return received_.find(text) != std::string::npos; }, timeoutMs);
  }
  bool UntilSent(int timeoutMs = 10'000) {
    return Until([&] { return toSend_.empty(); }, timeoutMs);
  }

 private:
  pc::Link& link_;
  std::string received_;
  std::string toSend_;
};

// A peer program with its standard input and output on pipes, run under timeout(1) so that
// it ends by itself even if the test does not; killed and reaped when the object goes.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv, int limitSeconds = 30) {
    // A peer that ends while we still write to it is an error return, not the test's end.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    link::UniqueFd childIn(in[0]), childOut(out[1]);
    stdin_ = link::UniqueFd(in[1]);
    stdout_ = link::UniqueFd(out[0]);
    fcntl(stdout_.Get(), F_SETFL, O_NONBLOCK);
    testing::ChildOptions options;
    options.argv = std::move(argv);
    options.input = childIn.Get();
    options.output = childOut.Get();
    options.errors = childOut.Get();
    options.limitSeconds = limitSeconds;
    child_ = std::make_unique<testing::ChildProcess>(std::move(options));
  }

  void Write(std::string_view bytes) {
    [[maybe_unused]] ssize_t n = write(stdin_.Get(), bytes.data(), bytes.size());
  }
  void CloseInput() { stdin_.Reset(); }
  // Everything the program has written so far.
  std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(stdout_.Get(), buffer, sizeof buffer)) > 0)
      output_.append(buffer, n);
    if (n == 0) ended_ = true;
    return output_;
  }
  bool OutputEnded() {
    Output();
    return ended_;
  }
  // Waits for the program to end by itself; its exit status, or -1 when it did not.
  int Wait(int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (!child_ || !child_->Running()) return child_ ? child_->Wait(0) : -1;
      Output();
      usleep(5000);
    }
    return -1;
  }

 private:
  link::UniqueFd stdin_;
  link::UniqueFd stdout_;
  std::unique_ptr<testing::ChildProcess> child_;  // after the pipes: stopped before they close
  std::string output_;
  bool ended_ = false;
};

// A listening socket on 127.0.0.1 with a port the system chose.
inline link::UniqueFd ListenOnLoopback(std::uint16_t& port) {
  std::string error;
  auto listener = link::Listener::Open({"127.0.0.1", 0}, error);
  if (!listener) return {};
  port = listener->Port();
  // Keep the descriptor, drop the wrapper.
  return link::UniqueFd(dup(listener->Fd()));
}

inline link::UniqueFd AcceptWithin(int listenFd, int timeoutMs) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return {};
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  return link::UniqueFd(fd);
}

// Reads from a blocking-or-not descriptor until size bytes came or the time is up.
inline std::string ReadExactly(int fd, std::size_t size, int timeoutMs) {
  std::string out;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < size && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - out.size()));
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quorvel::peer
