// What the links leave on the file system while they run (HDB lock files, pty symlinks),
// known in one place so that a last-resort exit that cannot unwind (it calls _exit) can
// still remove them. The links remove their own on every ordinary way out.
#pragma once

#include <string>

namespace quorvel::link {

enum class Cleanup {
  kLockFile,  // removed while it still holds our PID
  kSymlink,   // removed while it still points at the expected target
};

void RegisterCleanup(Cleanup kind, const std::string& path, const std::string& expected);
void UnregisterCleanup(const std::string& path);
// Removes everything still registered. For the emergency exit: takes no lock that an
// unwinding thread could hold for long, allocates nothing.
void RunEmergencyCleanup();

}  // namespace quorvel::link
