// The script manual against the program: every keyword of the script engine's table has its
// entry in the keyword reference, with its syntax and an example that the program reads as
// that command, and every built-in of the expansion its row, spelled as the expansion takes it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "expr/expand.h"
#include "script/keywords.h"

namespace quorvel {
namespace {

std::string ReadManual() {
  std::ifstream in(QUORVEL_SOURCE_DIR "/doc/quorvel-script.md");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // A bar in a table cell is written \| in Markdown; the reader sees a bar.
  for (std::size_t at = text.find("\\|"); at != std::string::npos; at = text.find("\\|", at))
    text.erase(at, 1);
  return text;
}

// From the heading to the next heading of the same level.
std::string Section(const std::string& manual, const std::string& heading) {
  const std::size_t start = manual.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  const std::size_t end = manual.find("\n" + level, start + heading.size() + 1);
  return manual.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The entry "- `|WORD ...`: ..." with its continuation lines, or nothing.
std::string Entry(const std::string& reference, std::string_view word) {
  const std::string marker = "\n- `|" + std::string(word);
  std::size_t at = reference.find(marker);
  while (at != std::string::npos) {
    const char after = reference[at + marker.size()];
    if (!(after >= 'A' && after <= 'Z')) break;  // SET is not the start of SETTINGS
    at = reference.find(marker, at + 1);
  }
  if (at == std::string::npos) return {};
  const std::size_t end = reference.find("\n- ", at + 1);
  return reference.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(Manual, EveryKeywordHasItsEntryWithAnExample) {
  const std::string reference = Section(ReadManual(), "## Keyword reference");
  ASSERT_FALSE(reference.empty());
  // Each entry has an example, and the program reads the example as that keyword's command.
  auto expectEntry = [&](std::string_view word) {
    // An item's lines joined as Markdown joins them.
    std::string entry;
    for (const char c : Entry(reference, word))
      if (c == '\n' && !entry.empty() && entry.back() != '\n')
        entry += ' ';
      else if (c != ' ' || entry.empty() || entry.back() != ' ')
        entry += c;
    EXPECT_NE(entry, "") << word << " has no entry";
    const std::size_t example = entry.find("Example: `|");
    ASSERT_NE(example, std::string::npos) << word << " has no example";
    std::string command = entry.substr(example + 11);
    command = command.substr(0, command.find('`'));
    const Keyword* found = LookupKeyword(command);
    if (word == "IF" || word == "ON TIMEOUT" || word == "REPEAT WAIT")
      EXPECT_TRUE(command.starts_with(word) && found == nullptr) << command;
    else
      EXPECT_TRUE(found != nullptr && found->word.starts_with(word)) << command;
  };
  for (const Keyword& keyword : KeywordTable) {
    std::string_view word = keyword.word;
    if (word.back() == ' ') word.remove_suffix(1);  // "GOTO " is GOTO and its blank
    if (word == "|LABEL") {
      // The bar form of LABEL is named in LABEL's entry.
      EXPECT_NE(Entry(reference, "LABEL").find("`||LABEL name`"), std::string::npos);
      continue;
    }
    expectEntry(word);
  }
  // Recognised before the table is looked at.
  for (std::string_view word : {"IF", "ON TIMEOUT", "REPEAT WAIT"})
    expectEntry(word);
}

TEST(Manual, EveryBuiltInHasItsRowSpelledAsTheExpansionTakesIt) {
  const std::string expansion = Section(ReadManual(), "## The expansion");
  ASSERT_FALSE(expansion.empty());
  for (const BuiltIn& builtIn : kBuiltIns) {
    const std::string row = "\n| `|%" + std::string(builtIn.spelling);
    EXPECT_NE(expansion.find(row), std::string::npos) << builtIn.spelling << " has no row";
  }
}

}  // namespace
}  // namespace quorvel
