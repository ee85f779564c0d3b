#include "link/pty_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
