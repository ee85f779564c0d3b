// The locks by which serial programs keep out of each other's way: an HDB lock file
// LCK..NAME in the lock directory (the owner's PID as ten right-aligned digits and a
// newline; a lock whose PID no longer runs is stale and removed), and flock() on the open
// device. We honour both and take both.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quorvel::link {

constexpr const char* kLockDirectory = "/var/lock";

// The lock file's name for a device path as resolved: /dev/ttyUSB0 gives LCK..ttyUSB0,
// /dev/pts/3 gives LCK..pts_3.
std::string LockFileName(const std::string& resolvedDevice);
// The lock files a device opened by this path takes: the one of the resolved device, and,
// when the path reaches it through a link in the device directory (/dev/serial/by-id/...),
// the one of the name as given, which other serial programs name after its last component
// (LCK..usb-FTDI_...). A program that locks either name is kept out, and keeps us out.
constexpr const char* kDeviceDirectory = "/dev";
std::vector<std::string> LockFileNames(const std::string& givenDevice,
                                       const std::string& resolvedDevice,
                                       const std::string& linkDirectory = kDeviceDirectory);
// "      1234\n"
std::string LockFileText(long pid);

class LockFile {
 public:
  // Takes the HDB lock. When the lock directory is missing or not writable for us, no file
  // can be made: the device is then guarded by flock() alone (locked() is false).
  static std::unique_ptr<LockFile> Acquire(const std::string& resolvedDevice,
                                           const std::string& directory, std::string& error);
  // The same for a lock file named in full (one of LockFileNames).
  static std::unique_ptr<LockFile> AcquireNamed(const std::string& fileName,
                                                const std::string& directory, std::string& error);
  ~LockFile();
  bool Locked() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string text_;
};

// flock(LOCK_EX | LOCK_NB) on an open device; false when another process holds it.
bool LockDevice(int fd);

}  // namespace quorvel::link
