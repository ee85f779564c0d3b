/*
 * Plays the remote side of a call for the tests, either as a child process on a pseudo-terminal or
 * pipes, or as a relay thread that runs a telnet codec over a socket. Both kinds collect what
 * arrives in one growing string, which Await searches from a mark. The relay's Send and Start only
 * leave work under mutex_ and wake the thread, which alone moves bytes between socket, codec and
 * child. The destructor therefore joins the thread before it closes the descriptors.
 */
#include "callers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/telnet_codec.h"

namespace quorvel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Returns when everything is written or on a lasting error, which silently drops the rest. A full
// non-blocking descriptor is polled for up to 100 ms at a time and retried without an overall
// limit.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads what is there; false at the end of the input.
bool ReadAvailable(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // The descriptor must be non-blocking, since EAGAIN is what ends the loop while the other side
    // is still open. Errors such as EIO count as the end, just like a read of 0.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

int StatusOf(int status) {
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL (9) gives 128 + 9 =
  // 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// A caller's program or the call itself may go while the harness writes to it (sx ends as its
// last block is acknowledged): that is an error return here, not the end of the test binary.
// Children get the default back before they exec.
Caller::Caller() {
  signal(SIGPIPE, SIG_IGN);
}

void Caller::Await(AppUnderTest& app, std::string_view text, milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  for (;;) {
    const std::string heard = Heard();
    const std::size_t at = heard.find(text, mark_);
    if (at != std::string::npos) {
      // The mark moves behind the match, so one piece of text cannot satisfy two waits: finding
      // "login:" at offset 10 sets it to 16, where the next search starts.
      mark_ = at + text.size();
      return;
    }
    if (Clock::now() > end)
      throw HarnessError("the caller never heard \"" + std::string(text) + "\"; after the mark:\n" +
                         heard.substr(mark_) + "\nscreen:\n" + app.Dump());
    app.Pump(milliseconds(5));
  }
}

ProcessCaller::ProcessCaller(std::vector<std::string> argv, bool onPty, int limitSeconds) {
  testing::ChildOptions options;
  options.argv = std::move(argv);
  options.limitSeconds = limitSeconds;
  if (onPty) {
    winsize size{24, 80, 0, 0};
    int slave = -1;
    if (openpty(&fd_, &slave, nullptr, nullptr, &size) != 0) throw HarnessError("openpty");
    options.terminal = slave;
    child_ = std::make_unique<testing::ChildProcess>(std::move(options));
    // The child must hold the last copy of the slave; with ours open, the master would never
    // report the end when the child goes.
    close(slave);
    in_ = fd_;
  } else {
    int in[2], out[2];
    // Close-on-exec keeps our ends out of the child; a stray copy of in[1] there would keep its
    // input from ever ending.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw HarnessError("pipe2");
    options.input = in[0];
    options.output = options.errors = out[1];
    child_ = std::make_unique<testing::ChildProcess>(std::move(options));
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    fd_ = out[0];
  }
  // On a pty this makes in_ non-blocking too, as it is the same descriptor; the input pipe stays
  // blocking.
  fcntl(fd_, F_SETFL, O_NONBLOCK);
}

ProcessCaller::~ProcessCaller() {
  HangUp();
}

void ProcessCaller::Send(std::string_view text) {
  if (in_ >= 0) WriteAll(in_, text);
}

std::string ProcessCaller::Heard() {
  if (fd_ >= 0) ReadAvailable(fd_, heard_);
  return heard_;
}

void ProcessCaller::HangUp() {
  child_.reset();
  // On a pty both members hold one descriptor, which must be closed once only. Setting them to -1
  // lets the destructor repeat HangUp after a test has called it.
  if (in_ >= 0 && in_ != fd_) close(in_);
  if (fd_ >= 0) close(fd_);
  in_ = fd_ = -1;
}

int ProcessCaller::Wait(AppUnderTest* app, milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (child_ && child_->Reap(false)) {
      // One more read after the exit collects what the program wrote since the previous round.
      Heard();
      return StatusOf(child_->RawStatus());
    }
    Heard();
    if (app)
      app->Pump(milliseconds(5));
    else
      std::this_thread::sleep_for(milliseconds(5));
  }
  return -1;
}

TelnetRelay::TelnetRelay(std::uint16_t port)
    : codec_(std::make_unique<link::TelnetCodec>(link::TelnetCodec::Role::kClient)) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw HarnessError(std::string("the relay cannot call: ") + std::strerror(errno));
  Begin();
}

TelnetRelay::TelnetRelay(int connected, bool answering)
    : socket_(connected),
      codec_(std::make_unique<link::TelnetCodec>(answering ? link::TelnetCodec::Role::kServer
                                                           : link::TelnetCodec::Role::kClient)) {
  Begin();
}

// Called from the constructor bodies, when the members declared after thread_ exist as well. The
// thread starts last, so it finds the descriptors non-blocking and the codec started.
void TelnetRelay::Begin() {
  fcntl(socket_, F_SETFL, O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw HarnessError("pipe2");
  codec_->Start();
  thread_ = std::thread([this] { Loop(); });
}

Clock::time_point TelnetRelay::FirstToProgram() {
  std::lock_guard lock(mutex_);
  return firstToChild_;
}

Clock::time_point TelnetRelay::ProgramEnded() {
  std::lock_guard lock(mutex_);
  return childExited_;
}

TelnetRelay::~TelnetRelay() {
  stop_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  Kill();
  if (socket_ >= 0) close(socket_);
  if (childFd_ >= 0) close(childFd_);
  close(wake_[0]);
  close(wake_[1]);
}

void TelnetRelay::Wake() {
  const char one = 1;
  // The result can be ignored: if the pipe is full, poll wakes anyway.
  [[maybe_unused]] auto n = write(wake_[1], &one, 1);
}

void TelnetRelay::Send(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    toSend_ += text;
  }
  Wake();
}

std::string TelnetRelay::Heard() {
  std::lock_guard lock(mutex_);
  return heard_;
}

void TelnetRelay::HangUp() {
  std::lock_guard lock(mutex_);
  // Only shut down, not closed: the thread may be polling this descriptor, and a closed number
  // could be reused for something else. The destructor closes it after the join.
  if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
}

bool TelnetRelay::Binary() const {
  // The cast is needed because mutex_ is not mutable and this method is const.
  auto& self = const_cast<TelnetRelay&>(*this);
  std::lock_guard lock(self.mutex_);
  return codec_->SendingBinary() && codec_->ReceivingBinary();
}

void TelnetRelay::Loop() {
  std::string fromNet, data, fromChild;
  while (!stop_) {
    int childFd;
    {
      std::lock_guard lock(mutex_);
      // Copied so that the lock is not held during poll, which would hold up Send and Heard for as
      // long as 100 ms.
      childFd = childFd_;
    }
    const bool pendingOut = codec_->OutboundSize() > 0;
    // POLLOUT is asked for only while output is queued; an idle socket is nearly always writable
    // and would make poll return at once every round.
    pollfd fds[3] = {{socket_, static_cast<short>(POLLIN | (pendingOut ? POLLOUT : 0)), 0},
                     {wake_[0], POLLIN, 0},
                     {childFd, POLLIN, 0}};
    // Without a child the third entry is left out and its revents stays 0, so a child that Start
    // adds during the poll is first served in the next round.
    poll(fds, childFd >= 0 ? 3 : 2, 100);
    std::lock_guard lock(mutex_);
    if (fds[1].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (!toSend_.empty()) {
      codec_->Send(reinterpret_cast<const std::uint8_t*>(toSend_.data()), toSend_.size());
      toSend_.clear();
    }
    // The program's output goes to the call.
    if (childFd_ >= 0 && fds[2].revents) {
      fromChild.clear();
      if (!ReadAvailable(childFd_, fromChild)) {
        close(childFd_);
        childFd_ = -1;
        childEnded_ = true;
      }
      // Also reached when the child has just ended: if it wrote "OK" and quit, those two bytes
      // were read before the end was seen and still go out.
      codec_->Send(reinterpret_cast<const std::uint8_t*>(fromChild.data()), fromChild.size());
    }
    // The call's data goes to the program, or to what the test hears.
    fromNet.clear();
    ReadAvailable(socket_, fromNet);
    if (!fromNet.empty()) {
      data.clear();
      codec_->Receive(reinterpret_cast<const std::uint8_t*>(fromNet.data()), fromNet.size(), data);
      // The test hears it all: what comes as a program ends may be meant for the test.
      if (childFd_ >= 0 && !data.empty()) {
        // A default time point means no byte yet, so only the first delivery after Start is
        // stamped.
        if (firstToChild_ == Clock::time_point{}) firstToChild_ = Clock::now();
        WriteAll(childFd_, data);
      }
      heard_ += data;
    }
    std::string& out = codec_->Outbound();
    while (!out.empty()) {
      const ssize_t n = write(socket_, out.data(), out.size());
      // What the socket does not take stays in the codec's buffer, and the next round polls for
      // POLLOUT.
      if (n <= 0) break;
      out.erase(0, static_cast<std::size_t>(n));
    }
  }
}

void TelnetRelay::Start(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                        const std::filesystem::path& errorLog) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw HarnessError("socketpair");
  const int errors = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  testing::ChildOptions options;
  options.argv = argv;
  options.directory = dir;
  options.input = options.output = pair[1];
  options.errors = errors;
  options.limitSeconds = 300;
  child_ = std::make_unique<testing::ChildProcess>(std::move(options));
  // With our copy open, the thread would never read the end of the program's output and
  // childEnded_ would stay false.
  close(pair[1]);
  if (errors >= 0) close(errors);
  // Must come before the descriptor is published below: a blocking read in the thread would hang
  // while it holds mutex_.
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  {
    std::lock_guard lock(mutex_);
    childFd_ = pair[0];
    childEnded_ = false;
    firstToChild_ = childExited_ = Clock::time_point{};
  }
  // The thread may be in a poll that does not include the new descriptor; this makes it start over
  // now.
  Wake();
}

void TelnetRelay::Kill() {
  // childFd_ is left to the thread, which closes it on reading the end of the output.
  child_.reset();
}

int TelnetRelay::Run(AppUnderTest* app, const std::vector<std::string>& argv,
                     const std::filesystem::path& dir, const std::filesystem::path& errorLog,
                     milliseconds deadline) {
  Start(argv, dir, errorLog);
  const auto end = Clock::now() + deadline;
  int status = -1;
  bool exited = false;
  while (Clock::now() < end) {
    if (!exited && child_->Reap(false)) {
      exited = true;
      status = StatusOf(child_->RawStatus());
      std::lock_guard lock(mutex_);
      childExited_ = Clock::now();
    }
    {
      std::lock_guard lock(mutex_);
      // Both conditions are needed, as the exit can be seen before the thread has read the last
      // output. If a descendant keeps the socket open, Run lasts to the deadline and gives -1,
      // even though the program's own status is known.
      if (exited && childEnded_) return status;  // and its last words are on the way
    }
    if (app)
      app->Pump(milliseconds(5));
    else
      std::this_thread::sleep_for(milliseconds(5));
  }
  Kill();
  return -1;
}

}  // namespace quorvel::e2e
