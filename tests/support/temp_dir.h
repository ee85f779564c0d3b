// A fresh private directory under $TMPDIR (or /tmp), removed with everything in it when the
// object goes, even where a test took its permissions away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  // A file in the directory, written or read whole, as bytes.
  void Write(std::string_view name, std::string_view content) const;
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A TempDir that is the current directory while it lives (the program looks for its files
// there); the previous one comes back afterwards.
class InTempDir : public TempDir {
 public:
  InTempDir();
  ~InTempDir();

 private:
  std::filesystem::path previous_;
};

// A whole file read as bytes; empty when there is none.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace quorvel::testing
