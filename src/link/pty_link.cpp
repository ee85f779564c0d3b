#include "link/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "link/cleanup.h"

namespace quorvel::link {
namespace {

std::string ReadLinkText(const std::string& path) {
  std::vector<char> buffer(4096);
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// A leftover of an earlier run: a symlink into /dev/pts whose pseudo-terminal is gone, or
// whose number has just been given to us.
bool IsStalePtyLink(const std::string& path, const std::string& ours) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  const std::string target = ReadLinkText(path);
  if (target.rfind("/dev/pts/", 0) != 0) return false;
  return target == ours || (stat(path.c_str(), &st) != 0 && errno == ENOENT);
}

// Bytes written into the master that the slave's reader has not taken yet. A poll first
// moves what the kernel still holds on the way into the slave's input queue, which
// FIONREAD counts.
int UnreadOnSlave(int slave) {
  pollfd p{slave, POLLIN, 0};
  poll(&p, 1, 0);
  int n = 0;
  return ioctl(slave, FIONREAD, &n) == 0 ? n : 0;
}

// Whether anyone but us has the slave open: with our own descriptor closed, the master
// then sees no hang-up.
bool FarEndOpen(int master) {
  pollfd p{master, 0, 0};
  return poll(&p, 1, 0) == 0 || !(p.revents & POLLHUP);
}

}  // namespace

std::unique_ptr<PtyLink> PtyLink::Create(const std::string& linkPath, std::string& error) {
  std::unique_ptr<PtyLink> link(new PtyLink);
  link->linkPath_ = linkPath;
  link->master_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!link->master_ || grantpt(link->master_.Get()) != 0 || unlockpt(link->master_.Get()) != 0) {
    error = "cannot create a pseudo-terminal: " + ErrorText(errno);
    return nullptr;
  }
  char name[128];
  if (ptsname_r(link->master_.Get(), name, sizeof name) != 0) {
    error = "cannot name the pseudo-terminal: " + ErrorText(errno);
    return nullptr;
  }
  link->slavePath_ = name;
  link->slave_.Reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!link->slave_) {
    error = "cannot open " + link->slavePath_ + ": " + ErrorText(errno);
    return nullptr;
  }
  termios t;
  if (tcgetattr(link->slave_.Get(), &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(link->slave_.Get(), TCSANOW, &t);
  }
  if (IsStalePtyLink(linkPath, link->slavePath_)) unlink(linkPath.c_str());
  if (symlink(name, linkPath.c_str()) != 0) {
    int e = errno;
    if (e == EEXIST)
      error = linkPath + " already exists; remove it or choose another path";
    else
      error = "cannot create the link " + linkPath + ": " + ErrorText(e);
    return nullptr;
  }
  RegisterCleanup(Cleanup::kSymlink, linkPath, link->slavePath_);
  return link;
}

PtyLink::~PtyLink() {
  if (linkPath_.empty() || slavePath_.empty()) return;
  if (ReadLinkText(linkPath_) == slavePath_) unlink(linkPath_.c_str());
  UnregisterCleanup(linkPath_);
  LetTheFarEndRead();
}

// Closing the master hangs the slave up and throws away what its reader has not read: the
// last bytes the program sent before it ended would be lost. A far end that is there gets
// a second to read them; one that does not read, or is not there, holds nothing up.
void PtyLink::LetTheFarEndRead() {
  if (!slave_ || UnreadOnSlave(slave_.Get()) == 0) return;
  slave_.Reset();
  if (!FarEndOpen(master_.Get())) return;
  slave_.Reset(open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const auto deadline = std::chrono::steady_clock::now() + kFarEndReadsMs;
  while (slave_ && UnreadOnSlave(slave_.Get()) > 0 && std::chrono::steady_clock::now() < deadline)
    poll(nullptr, 0, kFarEndPollMs);
}

std::size_t PtyLink::Read(std::uint8_t* buffer, std::size_t max) {
  ssize_t n = read(master_.Get(), buffer, max);
  if (n <= 0) return 0;
  MaskBytes(buffer, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

std::size_t PtyLink::Write(const std::uint8_t* data, std::size_t size) {
  ssize_t n;
  if (Mask() == 0xFF) {
    n = write(master_.Get(), data, size);
  } else {
    std::vector<std::uint8_t> masked(data, data + size);
    MaskBytes(masked.data(), masked.size());
    n = write(master_.Get(), masked.data(), masked.size());
  }
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace quorvel::link
