#include "link/tty_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "link/cleanup.h"
#include "link/net.h"

namespace quorvel::link {
namespace {

enum class Owner { kNone, kStale, kLive, kUnreadable };

Owner LockOwner(const std::string& path, long& pid) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Owner::kNone : Owner::kUnreadable;
  char buffer[64] = {};
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return Owner::kUnreadable;
  char* end = nullptr;
  errno = 0;
  pid = std::strtol(buffer, &end, 10);
  if (end == buffer || pid <= 0) return Owner::kUnreadable;
  // A number that no process id can be names no running process: the lock is stale, as
  // one of a process that has ended. Cut down to a pid_t it could name a live one (2^32 + 1
  // is init) or, at LONG_MAX, every process (kill(-1, 0)).
  if (errno == ERANGE || pid > std::numeric_limits<pid_t>::max()) return Owner::kStale;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return Owner::kLive;
  return Owner::kStale;
}

}  // namespace

// A path outside /dev keeps its leading slash, so /tmp/a/tty gives LCK.._tmp_a_tty.
std::string LockFileName(const std::string& resolvedDevice) {
  std::string name = resolvedDevice;
  if (name.rfind("/dev/", 0) == 0) name = name.substr(5);
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

std::vector<std::string> LockFileNames(const std::string& givenDevice,
                                       const std::string& resolvedDevice,
                                       const std::string& linkDirectory) {
  std::vector<std::string> names = {LockFileName(resolvedDevice)};
  const std::filesystem::path given = std::filesystem::absolute(givenDevice).lexically_normal();
  if (given == std::filesystem::path(resolvedDevice)) return names;
  // Only a device's own links (/dev/serial/by-id/..., /dev/modem) have names that other
  // programs lock; two links elsewhere of one last name (a test's /tmp/a/shell and
  // /tmp/b/shell) must not keep each other out.
  const std::string under = std::filesystem::path(linkDirectory).lexically_normal().string();
  // The added slash keeps /dev from matching a path such as /device/x.
  if (given.string().rfind(under + (under.ends_with('/') ? "" : "/"), 0) != 0) return names;
  const std::string asGiven = "LCK.." + given.filename().string();
  // A link with the device's own last name would give the same file twice, and the second lock
  // would be refused as held by this process.
  if (asGiven != names.front() && asGiven != "LCK..") names.push_back(asGiven);
  return names;
}

std::string LockFileText(long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

std::unique_ptr<LockFile> LockFile::Acquire(const std::string& resolvedDevice,
                                            const std::string& directory, std::string& error) {
  return AcquireNamed(LockFileName(resolvedDevice), directory, error);
}

std::unique_ptr<LockFile> LockFile::AcquireNamed(const std::string& fileName,
                                                 const std::string& directory, std::string& error) {
  std::unique_ptr<LockFile> lock(new LockFile);
  const std::string path = directory + "/" + fileName;
  const std::string text = LockFileText(static_cast<long>(getpid()));
  // The lock is written whole under a temporary name and linked into place, so that another
  // program never reads a half-written one.
  const std::string temporary = directory + "/LTMP." + std::to_string(getpid());
  // The second round is for a lock that appeared between the look and the link; another collision
  // is reported as in use.
  for (int attempt = 0; attempt < 2; ++attempt) {
    long pid = 0;
    switch (LockOwner(path, pid)) {
      case Owner::kLive:
        error = pid == getpid()
                    ? "already in use by this program (the other COM port)"
                    : "in use by process " + std::to_string(pid) + " (lock file " + path + ")";
        return nullptr;
      case Owner::kUnreadable:
        if (access(path.c_str(), F_OK) == 0) {
          error = "locked by " + path +
                  ", which names no process; remove it if no program"
                  " uses the device";
          return nullptr;
        }
        break;
      case Owner::kStale:
        unlink(path.c_str());
        break;
      case Owner::kNone:
        break;
    }
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == EPERM)
        return lock;  // no lock directory we may write: flock() alone guards the device
      error = "cannot write a lock file in " + directory + ": " + ErrorText(errno);
      return nullptr;
    }
    bool written = write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.Reset();
    // link() fails with EEXIST where rename() would overwrite, so of two programs racing for a
    // free name just one gets it.
    int linked = written ? ::link(temporary.c_str(), path.c_str()) : -1;
    // Saved here because unlink() may change errno.
    int linkError = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
      lock->path_ = path;
      lock->text_ = text;
      RegisterCleanup(Cleanup::kLockFile, path, text);
      return lock;
    }
    if (!written || linkError != EEXIST) {
      error = "cannot write the lock file " + path + ": " + ErrorText(written ? linkError : EIO);
      return nullptr;
    }
    // Someone else made the lock just now: look at it again.
  }
  error = "in use (lock file " + path + ")";
  return nullptr;
}

LockFile::~LockFile() {
  if (path_.empty()) return;
  // Only our own lock is removed.
  char buffer[64] = {};
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n > 0 && text_ == buffer) unlink(path_.c_str());
  }
  UnregisterCleanup(path_);
}

// The lock belongs to this open of the device: it lasts until the last descriptor of that open is
// closed, and a separate open conflicts with it even within one process.
bool LockDevice(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace quorvel::link
