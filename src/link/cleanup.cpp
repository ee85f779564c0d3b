/*
 * Remembers in a fixed table of eight slots which files to remove at an emergency exit, each with
 * the text it must still hold. Registering and unregistering work under the mutex; the emergency
 * run unlinks only entries whose contents still match.
 */
#include "link/cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>

namespace quorvel::link {
namespace {

constexpr std::size_t kSlots = 8;
constexpr std::size_t kPathMax = 512;

struct Entry {
  bool used = false;
  Cleanup kind = Cleanup::kLockFile;
  char path[kPathMax] = {};
  char expected[kPathMax] = {};
};

std::mutex registryMutex;
std::array<Entry, kSlots> registry;

void Copy(char (&to)[kPathMax], const std::string& from) {
  std::size_t n = std::min(from.size(), kPathMax - 1);
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// A file that now holds something else, or cannot be read, counts as not ours and is left alone.
bool Holds(const Entry& e) {
  char buffer[kPathMax];
  if (e.kind == Cleanup::kSymlink) {
    ssize_t n = readlink(e.path, buffer, sizeof buffer - 1);
    if (n < 0) return false;
    buffer[n] = 0;
    return std::strcmp(buffer, e.expected) == 0;
  }
  int fd = open(e.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n < 0) return false;
  buffer[n] = 0;
  return std::strcmp(buffer, e.expected) == 0;
}

}  // namespace

void RegisterCleanup(Cleanup kind, const std::string& path, const std::string& expected) {
  std::lock_guard lock(registryMutex);
  // With all eight slots in use the loop ends without recording the entry.
  for (Entry& e : registry) {
    if (e.used) continue;
    e.used = true;
    e.kind = kind;
    Copy(e.path, path);
    Copy(e.expected, expected);
    return;
  }
}

void UnregisterCleanup(const std::string& path) {
  std::lock_guard lock(registryMutex);
  for (Entry& e : registry)
    if (e.used && path == e.path) e.used = false;
}

void RunEmergencyCleanup() {
  // Only tried, not waited for: the loop runs whether or not the lock was obtained, so a thread
  // holding the mutex cannot stall the exit.
  std::unique_lock lock(registryMutex, std::try_to_lock);
  for (Entry& e : registry) {
    if (!e.used || !Holds(e)) continue;
    unlink(e.path);
    e.used = false;
  }
}

}  // namespace quorvel::link
