/*
 * Moves bytes between a test and the running program over non-blocking descriptors:
 * pseudo-terminal ends and accepted TCP connections. The waiting calls are loops that try the
 * descriptor, check a steady-clock deadline and then pump the program's screen output for a slice,
 * so both sides make progress on one thread. Incoming bytes gather in a RemoteEnd's buffer;
 * Receive takes them out, while Pending and WaitClosed leave them there. A RemoteEnd owns its
 * descriptor, and moving it hands over both the descriptor and the buffered bytes.
 */
#include "remote_end.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace quorvel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How long one look for our bytes waits before the program's output is read again.
constexpr milliseconds kSlice{1};

// Until something is there to read on fd, at most a slice; the program's output is read
// meanwhile while it runs.
void AwaitSlice(AppUnderTest& app, int fd) {
  pollfd look{fd, POLLIN, 0};
  // With a zero timeout this only checks, so input that is already there does not cost a slice.
  if (poll(&look, 1, 0) > 0) return;
  // Once the program has ended, poll does the waiting, which keeps the caller's loop from
  // spinning.
  if (app.Running())
    app.Pump(kSlice);
  else
    poll(&look, 1, static_cast<int>(kSlice.count()));
}

// Reads errno when called, so no other system call may come between the failure and this.
std::string ErrnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// ReadAvailable reads until EAGAIN and would hang on a blocking descriptor. Close-on-exec keeps
// child processes from inheriting a copy that would hold the line open after ours is closed.
void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Where char is signed, 0xFF would be negative and print as more than two hex digits.
    auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a real one (\x5C) cannot be mistaken for the start of an
    // escape; "a\r" gives a\x0D.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// ---- RemoteEnd ----

RemoteEnd::RemoteEnd(int fd) : fd_(fd) {
  if (fd_ >= 0) SetNonBlocking(fd_);
}

RemoteEnd::~RemoteEnd() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so its destructor closes nothing.
RemoteEnd::RemoteEnd(RemoteEnd&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

RemoteEnd& RemoteEnd::operator=(RemoteEnd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

RemoteEnd RemoteEnd::OpenPty(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw HarnessError(ErrnoText("open " + path.string()));
  // The program made it raw; ours is the same line, set again so that nothing depends on it.
  termios modes;
  if (tcgetattr(fd, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(fd, TCSANOW, &modes);
  }
  return RemoteEnd(fd);
}

bool RemoteEnd::ReadAvailable() {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // EAGAIN means open but empty for now; other errors count as closed. Bytes read before that
    // stay in buffer_.
    return errno == EAGAIN;  // EIO: the pseudo-terminal's other side has gone
  }
}

void RemoteEnd::Send(AppUnderTest& app, std::string_view bytes) {
  // One deadline covers the whole call and partial writes do not extend it, but it is checked only
  // when a write takes nothing.
  const Clock::time_point end = Clock::now() + kDefaultDeadline;
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw HarnessError(ErrnoText("send"));
    if (Clock::now() > end) throw HarnessError("the program takes nothing from its line");
    if (app.Running()) app.Pump(kSlice);
  }
}

std::string RemoteEnd::Receive(AppUnderTest& app, std::size_t count, milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    // Reading comes before the deadline and closed checks, so bytes that arrived just before
    // either still count. With 10 bytes buffered and count 7, 7 are returned and 3 stay.
    bool open = ReadAvailable();
    if (buffer_.size() >= count) {
      std::string taken = buffer_.substr(0, count);
      buffer_.erase(0, count);
      return taken;
    }
    // A closed line alone does not end the wait early; the program must have ended as well.
    if (Clock::now() > end || (!open && !app.Running()))
      throw HarnessError("expected " + std::to_string(count) + " bytes on the line, " +
                         std::to_string(buffer_.size()) + " came: \"" + Printable(buffer_) +
                         "\"\n" + app.Dump());
    AwaitSlice(app, fd_);
  }
}

bool RemoteEnd::WaitClosed(AppUnderTest& app, milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    if (!ReadAvailable()) return true;
    if (Clock::now() > end) return false;
    AwaitSlice(app, fd_);
  }
}

std::string RemoteEnd::Pending() {
  ReadAvailable();
  // This is a copy: the same bytes come again from the next Pending or Receive.
  return buffer_;
}

termios RemoteEnd::Modes() const {
  termios modes{};
  if (tcgetattr(fd_, &modes) != 0) throw HarnessError(ErrnoText("tcgetattr"));
  return modes;
}

// ---- PtyCable ----

PtyCable::PtyCable() {
  int master = -1;
  char name[128];
  if (openpty(&master, &slave_, name, nullptr, nullptr) != 0)
    throw HarnessError(ErrnoText("openpty"));
  // openpty takes no descriptor flags, so the slave's is set here; the master gets its own in the
  // RemoteEnd constructor.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  slavePath_ = name;
  master_ = RemoteEnd(master);
}

PtyCable::~PtyCable() {
  if (slave_ >= 0) close(slave_);
}

// ---- SocatCable ----

RemoteEnd OpenFarEnd(const SocatCable& cable) {
  RemoteEnd far(open(cable.FarPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  // errno is still the one from open, because the constructor makes no call for a negative
  // descriptor.
  if (!far.Open()) throw HarnessError(ErrnoText("open " + cable.FarPath().string()));
  return far;
}

// Looked at in the bytes' own order, so that none can slip past behind the look: what has
// left one place is in the next.
bool Drained(const SocatCable& cable, const RemoteEnd& far) {
  int queued = 0;
  // A failed query counts as not drained.
  if (ioctl(far.Fd(), TIOCOUTQ, &queued) != 0 || queued > 0) return false;
  // socat sleeps with bytes in hand only while the program's end is full. Under timeout(1) it
  // is the child of the process started.
  pid_t pid = cable.Pid();
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  // Takes the first child listed; if there is none, the extraction fails and pid stays the started
  // process.
  if (pid_t child = 0; children >> child) pid = child;
  return ProcessSleeps(pid) && cable.Unread() == 0;
}

// ---- TcpListener ----

TcpListener::TcpListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw HarnessError(ErrnoText("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // The kernel completes up to a short queue of connections by itself, so the program may dial
  // before Accept is called.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0)
    throw HarnessError(ErrnoText("bind/listen on 127.0.0.1"));
  // Port 0 let the kernel choose, so the real port has to be read back.
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) close(fd_);
}

RemoteEnd TcpListener::Accept(AppUnderTest& app, milliseconds deadline) {
  const Clock::time_point end = Clock::now() + deadline;
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so it is
    // asked for here.
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return RemoteEnd(fd);
    if (errno != EAGAIN && errno != EINTR) throw HarnessError(ErrnoText("accept"));
    if (Clock::now() > end) throw HarnessError("nobody called the listener\n" + app.Dump());
    // A listening socket polls as readable when a connection is waiting, so the same wait works
    // here.
    AwaitSlice(app, fd_);
  }
}

}  // namespace quorvel::e2e
