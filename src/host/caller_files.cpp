#include "host/caller_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "app/program.h"
#include "host/user_file.h"

namespace quorvel {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool Inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// What the name says before any file is looked at: a plain relative name of printable
// characters, without a drive or a step up.
bool PlainRelativeName(std::string_view name, Text& refusal) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 126) {
      refusal = "A file name must be made of letters, digits and punctuation.";
      return false;
    }
  }
  const bool drive = name.size() >= 2 && name[1] == ':';
  const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
  bool stepsUp = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.substr(start, i - start) == "..") stepsUp = true;
      start = i + 1;
    }
  }
  if (drive || absolute || stepsUp) {
    refusal = "Only the files of this host's directory can be reached.";
    return false;
  }
  return true;
}

bool Private(Program& p, const std::string& realPath) {
  for (const std::string& file : HostPrivateFiles(p))
    if (file == realPath) return true;
  return false;
}

Text NotAvailable(std::string_view name) {
  Text line = "File ";
  line += name;
  line += " is not available.";
  return line;
}

}  // namespace

std::vector<std::string> HostPrivateFiles(Program& p) {
  std::vector<std::string> files;
  const std::string root = p.host.SavedDirectory;
  if (auto user = p.pc.dos.ResolveExisting(root + "/" + kUserFileName))
    if (auto real = RealPath(*user)) files.push_back(*real);
  if (p.flags.HostLogOpen)
    if (auto real = RealPath(p.files.HostLog.Path())) files.push_back(*real);
  return files;
}

std::string PathInHostDirectory(Program& p, const std::string& path) {
  const auto root = RealPath(p.host.SavedDirectory);
  if (root && Inside(path, *root)) return path.substr(root->size() + (*root == "/" ? 0 : 1));
  return path;
}

std::optional<std::string> ResolveCallerFile(Program& p, std::string_view name, CallerFileUse use,
                                             Text& refusal) {
  if (name.empty()) {
    refusal = "No file name given.";
    return std::nullopt;
  }
  if (!PlainRelativeName(name, refusal)) return std::nullopt;
  const auto root = RealPath(p.host.SavedDirectory);
  if (!root) {
    refusal = NotAvailable(name);
    return std::nullopt;
  }
  const std::string inRoot = *root + "/" + std::string(name);
  if (use == CallerFileUse::kRead) {
    const auto found = p.pc.dos.ResolveExisting(inRoot);
    const auto real = found ? RealPath(*found) : std::nullopt;
    struct stat st;
    if (!real || stat(real->c_str(), &st) != 0) {
      refusal = "File";  // as the not-found line of a download always was
      refusal += name;
      refusal += " not found";
      return std::nullopt;
    }
    if (!Inside(*real, *root) || !S_ISREG(st.st_mode) || Private(p, *real)) {
      refusal = NotAvailable(name);
      return std::nullopt;
    }
    return real;
  }
  const auto target = p.pc.dos.ResolveForCreate(inRoot);
  struct stat st;
  if (target && lstat(target->c_str(), &st) == 0) {
    refusal = "File ";
    refusal += name;
    refusal += " already exists; it is not replaced.";
    return std::nullopt;
  }
  const std::size_t slash = target ? target->rfind('/') : std::string::npos;
  const auto directory =
      slash == std::string::npos ? std::nullopt : RealPath(target->substr(0, slash));
  if (!directory || (*directory != *root && !Inside(*directory, *root))) {
    refusal = NotAvailable(name);
    return std::nullopt;
  }
  return *directory + target->substr(slash);
}

}  // namespace quorvel
