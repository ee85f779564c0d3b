/*
 * Turns the operator's answer into a list of files to send, and a sender's file name into a new
 * local file. For a send, the answer is cut into words, each word is expanded to its matches, and
 * the results are merged in word order. For a receive, SanitisedName has to come first, because
 * CreateReceivedFile uses its name as given.
 */
#include "transfer/batch_names.h"

#include <algorithm>
#include <set>

#include "app/program.h"

namespace quorvel {

std::vector<std::string> SplitNames(std::string_view answer) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < answer.size()) {
    while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t'))
      ++i;
    const std::size_t start = i;
    while (i < answer.size() && answer[i] != ' ' && answer[i] != '\t')
      ++i;
    if (i > start) words.emplace_back(answer.substr(start, i - start));
  }
  return words;
}

std::vector<FileToSend> ExpandNames(Program& p, std::string_view word) {
  const std::size_t slash = word.find_last_of("/\\");
  const std::string directory(slash == std::string_view::npos ? "" : word.substr(0, slash + 1));
  std::vector<FileToSend> files;
  for (const pc::DirectoryEntry& entry : p.pc.dos.FindAll(word, 0))
    files.push_back({directory + entry.name, entry.name, entry.size});
  std::sort(files.begin(), files.end(),
            [](const FileToSend& a, const FileToSend& b) { return a.openName < b.openName; });
  return files;
}

std::vector<FileToSend> FilesToSend(Program& p, std::string_view answer) {
  std::vector<FileToSend> all;
  std::set<std::string> seen;
  for (const std::string& word : SplitNames(answer))
    for (FileToSend& file : ExpandNames(p, word))
      if (seen.insert(file.openName).second) all.push_back(std::move(file));
  return all;
}

std::string SanitisedName(std::string_view raw) {
  const std::size_t slash = raw.find_last_of("/\\");
  if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
  std::string name;
  for (char c : raw) {
    // Where char is signed, bytes from 0x80 up would be negative and be dropped as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ':') continue;
    name += c;
  }
  // Blanks at either end would make a name no one can type back.
  const std::size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "received";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // This also catches "." and "..", which name directories.
  if (name.find_first_not_of('.') == std::string::npos) return "received";
  if (name.size() > 200) name.resize(200);
  return name;
}

bool CreateReceivedFile(Program& p, const std::string& name, pc::DosFile& file,
                        std::string& madeName, std::string& error) {
  for (int n = 0; n <= 999; ++n) {
    madeName = n == 0 ? name : name + "." + std::to_string(n);
    const int created = p.pc.dos.CreateNew(madeName, file);
    if (created == pc::dos::kOk) return true;
    // Only a taken name is worth another number; any other failure ends the search at once.
    if (created != pc::dos::kFileExists) {
      error = "Cannot create " + madeName;
      return false;
    }
  }
  error = "Cannot create " + name + ": every other name is taken";
  return false;
}

}  // namespace quorvel
