// The interpreter's built-in commands, DEL (ERASE), COPY, DIR and TYPE, done through the
// virtual PC's DOS.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "pc/command_interpreter.h"
#include "pc/command_words.h"

namespace quorvel::pc {
namespace {

// A name as the user gave it: one pair of surrounding quotes is not part of it.
std::string_view Unquote(std::string_view s) {
  s = TrimBlanks(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

bool IsPrinterName(std::string_view name) {
  std::string upper = Upper(TrimBlanks(name));
  return upper == "PRN" || upper == "LPT1" || upper == "PRN:" || upper == "LPT1:";
}

// A name whose last part matches every file of its directory, as *.* does.
bool NamesEveryFile(std::string_view name) {
  const std::size_t separator = name.find_last_of("\\/:");
  std::string_view part = separator == std::string_view::npos ? name : name.substr(separator + 1);
  const std::size_t dot = part.rfind('.');
  return dot != std::string_view::npos && part.substr(0, 1) == "*" &&
         part.substr(dot + 1, 1) == "*";
}

// Asks whether every file may go, until the answer is Y or N; anything that ends the input
// (Esc, Ctrl-C, no more input) is N.
bool ConfirmDeleteAll(const std::function<void(std::string_view)>& out,
                      const std::function<int()>& in) {
  out("\nAll files in directory will be deleted! Are you sure (Y/N)?");
  for (;;) {
    const int key = in();
    if (key == 0) {
      in();  // an extended key's scan code is no answer either
      continue;
    }
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
      out(std::string(1, static_cast<char>(key)) + "\n");
      return key == 'Y' || key == 'y';
    }
    if (key < 0 || key == 27 || key == 3) {
      out("\n");
      return false;
    }
  }
}

}  // namespace

void CommandInterpreter::Delete(std::string_view names, const Output& out, const Input& in) {
  std::string_view name = Unquote(names);
  if (name.empty()) {
    out("Required parameter missing\n");
    return;
  }
  auto found = dos_.FindAll(name, 0);
  if (found.empty()) {
    out("File not found\n");
    return;
  }
  // Deleting a whole directory's files is asked about first, of the person at the keyboard
  // (a command file has no say in it).
  if (NamesEveryFile(name) && !ConfirmDeleteAll(out, in)) return;
  for (const DirectoryEntry& entry : found) {
    if (entry.attributes & dos::kReadOnly) {
      out("Access denied - " + entry.dosName + "\n");
      continue;
    }
    if (unlink(entry.path.c_str()) != 0) out("Access denied - " + entry.dosName + "\n");
  }
}

void CommandInterpreter::Copy(std::string_view arguments, const Output& out) {
  arguments = TrimBlanks(arguments);
  std::string_view source, target;
  // The target is the last word; everything before it is the source's name.
  std::size_t blank = arguments.find_last_of(" \t");
  if (blank == std::string_view::npos) {
    out("File cannot be copied onto itself\n");
    return;
  }
  source = Unquote(arguments.substr(0, blank));
  target = Unquote(arguments.substr(blank + 1));
  DosFile in;
  if (dos_.OpenRead(source, in) != dos::kOk) {
    out("File not found - " + std::string(source) + "\n");
    return;
  }
  std::string content;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;)
    content.append(reinterpret_cast<const char*>(buffer), n);
  if (IsPrinterName(target)) {
    std::string reason;
    if (!machine_.printer.Write(content, reason)) {
      out("Printer not ready: " + reason + "\n");
      return;
    }
  } else {
    DosFile dest;
    if (dos_.Create(target, dest) != dos::kOk || !dest.Write(content) || !dest.Close()) {
      out("Cannot write " + std::string(target) + "\n");
      return;
    }
  }
  out("        1 file(s) copied\n");
}

void CommandInterpreter::Directory(std::string_view pattern, const Output& out) {
  std::string name(Unquote(pattern));
  if (name.empty()) name = "*.*";
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name += "*.*";
  if (auto existing = dos_.ResolveExisting(name)) {
    struct stat st;
    if (stat(existing->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += "/*.*";
  }
  // DIR NAME means NAME.*, as DIR always had it.
  const std::size_t separator = name.find_last_of("\\/");
  const std::size_t lastPart = separator == std::string::npos ? 0 : separator + 1;
  if (name.find('.', lastPart) == std::string::npos) name += ".*";
  auto entries = dos_.FindAll(name, dos::kDirectory);
  std::erase_if(entries, [this](const DirectoryEntry& e) {
    if (hidden_.empty()) return false;
    char real[PATH_MAX];
    return realpath(e.path.c_str(), real) &&
           std::find(hidden_.begin(), hidden_.end(), real) != hidden_.end();
  });
  if (entries.empty()) {
    out("File not found\n");
    return;
  }
  std::uint64_t total = 0;
  int files = 0;
  for (const DirectoryEntry& e : entries) {
    struct stat st {};
    stat(e.path.c_str(), &st);
    std::tm when{};
    localtime_r(&st.st_mtime, &when);
    char line[160];
    if (e.attributes & dos::kDirectory) {
      std::snprintf(line, sizeof line, "%-24s <DIR>     %02d-%02d-%02d  %2d:%02d\n",
                    e.dosName.c_str(), when.tm_mon + 1, when.tm_mday, when.tm_year % 100,
                    when.tm_hour, when.tm_min);
    } else {
      std::snprintf(line, sizeof line, "%-24s %9llu %02d-%02d-%02d  %2d:%02d\n", e.dosName.c_str(),
                    static_cast<unsigned long long>(e.size), when.tm_mon + 1, when.tm_mday,
                    when.tm_year % 100, when.tm_hour, when.tm_min);
      total += e.size;
      ++files;
    }
    out(line);
  }
  char summary[80];
  std::snprintf(summary, sizeof summary, "%9d File(s) %12llu bytes\n", files,
                static_cast<unsigned long long>(total));
  out(summary);
}

void CommandInterpreter::Type(std::string_view name, const Output& out) {
  DosFile in;
  if (dos_.OpenRead(Unquote(name), in) != dos::kOk) {
    out("File not found - " + std::string(Unquote(name)) + "\n");
    return;
  }
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = in.Read(buffer, sizeof buffer)) > 0;) {
    std::string_view chunk(reinterpret_cast<const char*>(buffer), n);
    auto eof = chunk.find('\x1a');  // TYPE stops at the end-of-file mark
    out(chunk.substr(0, eof));
    if (eof != std::string_view::npos) break;
  }
}

}  // namespace quorvel::pc
