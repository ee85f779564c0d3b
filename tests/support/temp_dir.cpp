/*
 * Makes and removes the tests' scratch directories and reads and writes whole files in binary
 * mode. InTempDir builds on TempDir: the directory exists before it becomes current, and the old
 * one is restored before the base destructor deletes it.
 */
#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace quorvel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-test-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are collected and dropped, since a destructor must not throw.
  std::error_code ignored;
  // A test may have made a folder unreadable or unwritable to see the program's message.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator yields what lies below path_, not path_ itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  WriteFile(path_ / name, content);
}

std::string TempDir::Read(std::string_view name) const {
  return ReadFile(path_ / name);
}

InTempDir::InTempDir() : previous_(fs::current_path()) {
  fs::current_path(Path());
}

InTempDir::~InTempDir() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what an existing file held.
void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace quorvel::testing
