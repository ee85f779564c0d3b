/*
 * Turns DOS file names and requests into Linux paths and calls. A name is split into parts, and
 * each part is looked up in the real directory reached so far, so the path that comes out carries
 * the spelling on disk. Searches filter that directory by pattern and attributes, while the open
 * calls wrap a stdio stream in a DosFile and move it into the caller's. A DosFile owns its stream
 * and remembers its first error. No lookup is cached, and relative names follow the process's
 * current directory, so a change of directory affects the names resolved after it.
 */
#include "pc/dos.h"

#include "pc/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace quorvel::pc {
namespace {

// Compares byte by byte, so the bytes of a multi-byte UTF-8 letter are folded singly, not as one
// letter. The unsigned char casts are needed because toupper is undefined for negative values
// other than EOF.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Splits a DOS name into its directory parts and whether it starts at the root.
struct DosPath {
  // False for a name such as C:FOO.TXT, which has a drive but no separator after it; it then
  // starts at the current directory.
  bool absolute = false;
  std::vector<std::string> parts;
};

// Checks lead bytes and the continuation bytes after them. Plain ASCII passes. A lone 0x82, the
// code page's é, cannot lead a sequence, so the text counts as code page.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    // Length 0 marks a byte that cannot start a character. The size test comes before the loop
    // below, which would otherwise read past the end of a sequence cut short.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// A part of a DOS name as Linux calls it. Typed at a prompt it is in the PC's code page, and
// an accented letter becomes its UTF-8; a name that is UTF-8 already (from the command line,
// the environment or a directory listing) stays as it is. A code-page name that reads as
// UTF-8 by chance needs a box-drawing character before an accented letter.
std::string LinuxPart(std::string_view part) {
  return IsUtf8(part) ? std::string(part) : Cp437ToUtf8(part);
}

DosPath SplitDosName(std::string_view name) {
  DosPath path;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.remove_prefix(2);
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) path.absolute = true;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) path.parts.push_back(LinuxPart(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) path.parts.push_back(LinuxPart(part));
  return path;
}

// An empty dir means the current directory and must not gain a slash, or the name would start at
// the root.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// The entry of dir whose name matches part: exactly if there is one, otherwise ignoring case.
std::optional<std::string> FindInDirectory(const std::string& dir, const std::string& part) {
  std::string exact = Join(dir, part);
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is gone still counts as present;
  // CreateNew relies on this to refuse such a name.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  if (part == "." || part == "..") return std::nullopt;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> result;
  while (dirent* e = readdir(d)) {
    // If several entries differ only in case and none is exact, the first that readdir delivers
    // wins.
    if (EqualNoCase(e->d_name, part)) {
      result = Join(dir, e->d_name);
      break;
    }
  }
  closedir(d);
  return result;
}

// Using no parts gives "/" or the empty string for the current directory. That a part is a
// directory is not tested here: an ordinary file in the middle fails at the next part, when
// nothing can be found beneath it.
std::optional<std::string> ResolveDirectory(const DosPath& path, std::size_t partsToUse) {
  std::string dir = path.absolute ? "/" : "";
  for (std::size_t i = 0; i < partsToUse; ++i) {
    auto next = FindInDirectory(dir, path.parts[i]);
    if (!next) return std::nullopt;
    dir = *next;
  }
  return dir;
}

std::uint8_t AttributesOf(const std::string& name, const struct stat& st) {
  std::uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= dos::kDirectory;
  else if (S_ISREG(st.st_mode))
    a |= dos::kArchive;
  else
    a |= dos::kSystem;  // devices, pipes and sockets are no ordinary files
  if (!name.empty() && name[0] == '.') a |= dos::kHidden;
  // Looks at the owner's write bit alone, not at whether this user may write the file.
  if (!(st.st_mode & S_IWUSR)) a |= dos::kReadOnly;
  return a;
}

// A hidden directory (0x12) searched with 0x10 leaves 0x02 over and is refused; with 0x12 nothing
// is left and it passes. Read-only and archive bits have no say.
bool AllowedBySearch(std::uint8_t entry, std::uint8_t search) {
  const std::uint8_t special = dos::kHidden | dos::kSystem | dos::kDirectory | dos::kVolumeLabel;
  return (entry & special & ~search) == 0;
}

bool MatchPart(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    char c = pattern[p];
    // Whatever follows the star in this part is ignored, so A*B also matches AXC.
    if (c == '*') return true;
    if (c == '?') {
      if (i < name.size()) ++i;  // '?' also matches the end of the part
      continue;
    }
    if (i >= name.size() || std::toupper(static_cast<unsigned char>(c)) !=
                                std::toupper(static_cast<unsigned char>(name[i])))
      return false;
    ++i;
  }
  return i == name.size();
}

}  // namespace

// Base and extension are matched apart, split at the last dot. So *.* also matches README, whose
// empty extension suits the second star, while a lone * has an empty extension pattern and does
// not match A.TXT.
bool DosNameMatches(std::string_view pattern, std::string_view name) {
  auto split = [](std::string_view s) {
    auto dot = s.rfind('.');
    // A leading dot belongs to the name (a hidden file), not to an extension.
    if (dot == std::string_view::npos || dot == 0) return std::pair{s, std::string_view{}};
    return std::pair{s.substr(0, dot), s.substr(dot + 1)};
  };
  auto [patternBase, patternExtension] = split(pattern);
  auto [nameBase, nameExtension] = split(name);
  return MatchPart(patternBase, nameBase) && MatchPart(patternExtension, nameExtension);
}

// A failure of this last close goes unreported; a caller that must know whether the bytes were
// written calls Close itself.
DosFile::~DosFile() {
  Close();
}

// Keeps the first error only. Callers set errno to 0 before the stdio call, so an old value is not
// taken for this failure; if the call leaves none, EIO stands in.
void DosFile::Fail() {
  if (!failed_) error_ = errno != 0 ? errno : EIO;
  failed_ = true;
}

DosFile::DosFile(DosFile&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      failed_(other.failed_),
      error_(other.error_),
      clock_(other.clock_),
      unflushed_(other.unflushed_),
      unflushedSinceMs_(other.unflushedSinceMs_) {
  // The stream has one owner: with a null file_ the other's destructor closes nothing.
  other.file_ = nullptr;
  other.unflushed_ = false;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed before its fields are overwritten, and the result of that
    // close is dropped. The self test above keeps a file from closing its own stream here.
    Close();
    file_ = other.file_;
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    error_ = other.error_;
    clock_ = other.clock_;
    unflushed_ = other.unflushed_;
    unflushedSinceMs_ = other.unflushedSinceMs_;
    writesSinceClockRead_ = 0;
    other.file_ = nullptr;
    other.unflushed_ = false;
  }
  return *this;
}

std::size_t DosFile::Read(std::uint8_t* buffer, std::size_t size) {
  if (!file_) return 0;
  return std::fread(buffer, 1, size, file_);
}

// A failure is lasting: after one, each later write returns false even if its own bytes went
// through. Without a clock, no flush by age takes place.
bool DosFile::Write(std::string_view text) {
  if (!file_) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail();
  if (!clock_) return !failed_;
  // The first write after a flush sets the age of the waiting bytes. The clock is next read 64
  // writes later, and the flush comes then if 1000 ms have passed. WriteLine counts as two writes.
  if (!unflushed_) {
    unflushed_ = true;
    unflushedSinceMs_ = clock_->SteadyMs();
    writesSinceClockRead_ = 0;
  } else if (++writesSinceClockRead_ >= kWritesPerClockRead) {
    writesSinceClockRead_ = 0;
    if (clock_->SteadyMs() - unflushedSinceMs_ >= kMostBehindMs) Flush();
  }
  return !failed_;
}

std::uint64_t DosFile::Tell() const {
  if (!file_) return 0;
  const long at = std::ftell(file_);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool DosFile::Seek(std::uint64_t offset) {
  if (!file_) return false;
  return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
}

// Only a read can show the end, so one byte is taken and put back. A read error counts as the end
// too.
bool DosFile::AtEnd() {
  if (!file_) return true;
  const int c = std::fgetc(file_);
  if (c == EOF) return true;
  std::ungetc(c, file_);
  return false;
}

bool DosFile::WriteLine(std::string_view text) {
  return Write(text) && Write("\r\n");
}

bool DosFile::Flush() {
  if (!file_) return false;
  // Cleared even if the flush fails; the failure stays in failed_ and error_.
  unflushed_ = false;
  errno = 0;
  if (std::fflush(file_) != 0) Fail();
  return !failed_;
}

bool DosFile::Close() {
  if (!file_) return true;
  errno = 0;
  if (std::fclose(file_) != 0) Fail();
  // After fclose the stream may not be used again, even when it failed. A second Close therefore
  // returns true, while Error still tells of the failure.
  file_ = nullptr;
  unflushed_ = false;
  return !failed_;
}

Dos::Dos(Machine& machine, const std::vector<std::string>& environment) : machine_(machine) {
  std::uint32_t at = Memory::Linear(dos::kEnvironmentSegment, 0);
  std::size_t used = 0;
  for (const std::string& entry : environment) {
    // The 2 covers this entry's NUL and the one that ends the block. The first entry that does not
    // fit ends the copying, even if a later one is shorter.
    if (used + entry.size() + 2 > dos::kEnvironmentLimit) break;  // DOS's 32 KiB limit
    for (char c : entry)
      *machine_.memory.At(at + static_cast<std::uint32_t>(used++)) = static_cast<std::uint8_t>(c);
    *machine_.memory.At(at + static_cast<std::uint32_t>(used++)) = 0;
  }
  *machine_.memory.At(at + static_cast<std::uint32_t>(used)) = 0;
}

// Date and time are separate readings of the clock, so a pair asked for around midnight may belong
// to different days.
DosDate Dos::GetDate() {
  DateTime now = machine_.clock.Now();
  return {now.year, now.month, now.day, now.dayOfWeek};
}

DosTime Dos::GetTime() {
  DateTime now = machine_.clock.Now();
  return {now.hour, now.minute, now.second, now.hundredths};
}

std::optional<std::string> Dos::ResolveExisting(std::string_view name) const {
  DosPath path = SplitDosName(name);
  // The root has no parts to look up and is answered directly; an empty name or a bare drive such
  // as C: finds nothing.
  if (path.parts.empty()) return path.absolute ? std::optional<std::string>("/") : std::nullopt;
  return ResolveDirectory(path, path.parts.size());
}

std::optional<std::string> Dos::ResolveForCreate(std::string_view name) const {
  DosPath path = SplitDosName(name);
  if (path.parts.empty()) return std::nullopt;
  auto dir = ResolveDirectory(path, path.parts.size() - 1);
  if (!dir) return std::nullopt;
  // Creating NOTES.TXT where notes.txt exists gives the path of notes.txt, so the old file is
  // reused and no second one differing in case appears.
  if (auto existing = FindInDirectory(*dir, path.parts.back())) return existing;
  return Join(*dir, path.parts.back());
}

std::vector<DirectoryEntry> Dos::FindAll(std::string_view name, std::uint8_t attributes) {
  std::vector<DirectoryEntry> found;
  DosPath path = SplitDosName(name);
  if (path.parts.empty()) return found;
  auto dir = ResolveDirectory(path, path.parts.size() - 1);
  if (!dir) return found;
  const std::string& pattern = path.parts.back();
  bool wildcard = pattern.find_first_of("*?") != std::string::npos;
  auto consider = [&](const std::string& entryName, const std::string& entryPath) {
    struct stat st;
    // stat follows links: a link to a directory is listed as a directory, and one whose target is
    // gone is left out.
    if (stat(entryPath.c_str(), &st) != 0) return;
    std::uint8_t a = AttributesOf(entryName, st);
    if (!AllowedBySearch(a, attributes)) return;
    found.push_back(
        {entryName, entryPath, a, static_cast<std::uint64_t>(st.st_size), Utf8ToCp437(entryName)});
  };
  if (!wildcard) {
    if (auto entry = FindInDirectory(*dir, pattern)) {
      // The name is cut from the path found, so the entry shows the spelling on disk, not the one
      // asked for.
      std::string entryName =
          entry->substr(entry->rfind('/') == std::string::npos ? 0 : entry->rfind('/') + 1);
      consider(entryName, *entry);
    }
    return found;
  }
  DIR* d = opendir(dir->empty() ? "." : dir->c_str());
  if (!d) return found;
  std::vector<std::string> names;
  // Matched in the code page, where a ? stands for one letter, accented or not.
  const std::string dosPattern = Utf8ToCp437(pattern);
  while (dirent* e = readdir(d)) {
    std::string entryName = e->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (DosNameMatches(dosPattern, Utf8ToCp437(entryName))) names.push_back(entryName);
  }
  closedir(d);
  // readdir has no fixed order; sorting by bytes makes the entry that FindFirst returns
  // predictable.
  std::sort(names.begin(), names.end());
  for (const std::string& entryName : names)
    consider(entryName, Join(*dir, entryName));
  return found;
}

// Resolves the directory itself first, because FindAll returns an empty list both for a missing
// directory and for no match. found is left untouched on an error.
int Dos::FindFirst(std::string_view name, std::uint8_t attributes, DirectoryEntry& found) {
  DosPath path = SplitDosName(name);
  if (path.parts.empty()) return dos::kFileNotFound;
  if (!ResolveDirectory(path, path.parts.size() - 1)) return dos::kPathNotFound;
  auto all = FindAll(name, attributes);
  if (all.empty())
    return path.parts.back().find_first_of("*?") != std::string::npos ? dos::kNoMoreFiles
                                                                      : dos::kFileNotFound;
  found = all.front();
  return dos::kOk;
}

int Dos::OpenRead(std::string_view name, DosFile& file) {
  auto path = ResolveExisting(name);
  if (!path) return dos::kFileNotFound;
  // Only an ordinary file is read. A pipe or a device would hold the program in the open or
  // in the first read (a FIFO with no writer, a terminal without carrier), so it is opened
  // without waiting and, being no file of DOS's kind, is not found.
  const int fd = open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? dos::kFileNotFound : dos::kAccessDenied;
  struct stat st;
  const bool statted = fstat(fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    close(fd);
    return statted && S_ISDIR(st.st_mode) ? dos::kAccessDenied : dos::kFileNotFound;
  }
  // Waiting was unwanted only for the open; the other status flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    // fdopen takes over the descriptor only when it succeeds, so here it still has to be closed.
    close(fd);
    return dos::kAccessDenied;
  }
  // The assignment closes whatever file held before. On the error returns above, that file stays
  // open and unchanged.
  file = DosFile(f, *path, &machine_.clock);
  return dos::kOk;
}

int Dos::Create(std::string_view name, DosFile& file) {
  auto path = ResolveForCreate(name);
  if (!path) return dos::kPathNotFound;
  std::FILE* f = std::fopen(path->c_str(), "wbe");  // e: O_CLOEXEC, kept from children
  if (!f) return dos::kAccessDenied;
  file = DosFile(f, *path, &machine_.clock);
  return dos::kOk;
}

int Dos::Append(std::string_view name, DosFile& file) {
  auto path = ResolveForCreate(name);
  if (!path) return dos::kPathNotFound;
  std::FILE* f = std::fopen(path->c_str(), "abe");
  if (!f) return dos::kAccessDenied;
  file = DosFile(f, *path, &machine_.clock);
  return dos::kOk;
}

int Dos::CreateNew(std::string_view name, DosFile& file) {
  auto path = ResolveForCreate(name);
  if (!path) return dos::kPathNotFound;
  // "x": O_EXCL, which also refuses to follow a link planted under the name.
  std::FILE* f = std::fopen(path->c_str(), "wbxe");
  // The path may be that of an existing file in another case, found by ResolveForCreate; the
  // exclusive open then fails with EEXIST as well.
  if (!f) return errno == EEXIST ? dos::kFileExists : dos::kAccessDenied;
  file = DosFile(f, *path, &machine_.clock);
  return dos::kOk;
}

std::string Dos::CurrentDirectory() const {
  std::string path(4096, '\0');
  if (!getcwd(path.data(), path.size())) return {};
  // Cuts the buffer at the NUL that getcwd wrote, or the string would keep its 4096 characters.
  path.resize(std::strlen(path.c_str()));
  return path;
}

// The path goes to chdir as it stands, with case and separators as Linux takes them; a DOS name
// has to pass through ResolveExisting first.
bool Dos::ChangeDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}

}  // namespace quorvel::pc
