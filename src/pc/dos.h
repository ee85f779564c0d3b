// The DOS services of the virtual PC. File names are DOS names: not case-sensitive, '\' or
// '/' between the parts, an optional drive letter that is ignored. An existing file is found
// whatever the case of its name (an exact match first); a new file gets the name as given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"

namespace quorvel::pc {

// The DOS end-of-program service (int 21h, AH = 4Ch). It unwinds to main, so that whatever
// holds the terminal and the port gives them back on the way out.
class ProcessExit {
 public:
  explicit ProcessExit(int status, std::string message = {})
      : status_(status), message_(std::move(message)) {}
  int Status() const { return status_; }
  // A fatal stop's reason, said again once the user's terminal is back.
  const std::string& Message() const { return message_; }

 private:
  int status_;
  std::string message_;
};

namespace dos {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;

// DOS error codes.
constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kNoMoreFiles = 18;
constexpr int kFileExists = 80;

constexpr std::uint16_t kEnvironmentSegment = 0x0800;
constexpr std::size_t kEnvironmentLimit = 32768;
}  // namespace dos

struct DirectoryEntry {
  std::string name;  // as stored on Linux
  std::string path;  // the Linux path
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  std::string dosName;  // the name in the PC's code page, as the screen shows it
};

struct DosTime {
  int hour, minute, second, hundredths;
};
struct DosDate {
  int year, month, day, dayOfWeek;
};

// A DOS file handle: text lines or 128-byte records, in or out.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }
  // Reads up to size bytes; returns how many (0 at the end).
  std::size_t Read(std::uint8_t* buffer, std::size_t size);
  bool Write(std::string_view text);
  bool WriteLine(std::string_view text);  // the text and CR LF
  // The byte offset of the next read or write, and a move there (false when it fails).
  std::uint64_t Tell() const;
  bool Seek(std::uint64_t offset);
  // True when no byte is left to read (also for a file that is not open).
  bool AtEnd();
  bool Flush();
  // Written bytes wait in the file's buffer until it is full, flushed or closed; a file that
  // is read as it grows (tail -f on a capture) must not lag: writes older than a second go
  // out at the next write, and the program flushes when it has caught up with the line.
  bool Unflushed() const { return unflushed_; }
  static constexpr std::uint64_t kMostBehindMs = 1000;
  // Closes the file; false when the last bytes could not be written.
  bool Close();
  // The errno of the first write, flush or close that failed; 0 when none has.
  int Error() const { return error_; }

 private:
  friend class Dos;
  DosFile(std::FILE* file, std::string path, Clock* clock)
      : file_(file), path_(std::move(path)), clock_(clock) {}
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  int error_ = 0;
  void Fail();
  Clock* clock_ = nullptr;
  bool unflushed_ = false;
  std::uint64_t unflushedSinceMs_ = 0;  // the steady time of the oldest unflushed write
  // The clock is read once for this many writes: a capture writes a byte at a time.
  static constexpr unsigned kWritesPerClockRead = 64;
  unsigned writesSinceClockRead_ = 0;
};

class Dos {
 public:
  Dos(Machine& machine, const std::vector<std::string>& environment);

  // int 21h, AH = 35h and 25h.
  FarPointer GetVector(std::uint8_t number) { return machine_.ReadVector(number); }
  void SetVector(std::uint8_t number, FarPointer routine) { machine_.WriteVector(number, routine); }

  // The environment block: NAME=value strings, each ended by a NUL, the block by an empty one.
  std::uint16_t EnvironmentSegment() const { return dos::kEnvironmentSegment; }

  DosDate GetDate();
  DosTime GetTime();

  // Find-first: the first entry matching the name (wildcards * and ? in its last part) that
  // the search attributes allow: ordinary files always, hidden, system and directory entries
  // only when asked for. Returns a DOS error code.
  int FindFirst(std::string_view name, std::uint8_t attributes, DirectoryEntry& found);
  std::vector<DirectoryEntry> FindAll(std::string_view name, std::uint8_t attributes);

  // The Linux path of an existing file or directory of that DOS name.
  std::optional<std::string> ResolveExisting(std::string_view name) const;
  // The Linux path under which a file of that name is opened for writing: the existing file
  // if there is one, otherwise the name as given in a directory that exists.
  std::optional<std::string> ResolveForCreate(std::string_view name) const;

  // Open for reading, create (truncate) or append; an error code when it fails.
  int OpenRead(std::string_view name, DosFile& file);
  int Create(std::string_view name, DosFile& file);
  int Append(std::string_view name, DosFile& file);
  // Create only when no file of that name is there (whatever the case of the name); an
  // existing file, or a link where the file would be, gives kFileExists.
  int CreateNew(std::string_view name, DosFile& file);

  // int 21h, AH = 47h and 3Bh: the current directory (a Linux path here), and changing it.
  std::string CurrentDirectory() const;
  bool ChangeDirectory(const std::string& path);

  // int 21h, AH = 4Ch.
  [[noreturn]] void Exit(int status, std::string message = {}) {
    throw ProcessExit(status, std::move(message));
  }

 private:
  Machine& machine_;
};

// DOS's rule for a name against a pattern with * and ?, not case-sensitive.
bool DosNameMatches(std::string_view pattern, std::string_view name);

}  // namespace quorvel::pc
