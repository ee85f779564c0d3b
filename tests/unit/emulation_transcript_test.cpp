// The emulation transcripts: plain-text files in tests/unit/transcripts, each a shipped
// emulation file and its cases, run through terminal mode on a test machine. A new case is
// a few lines in a file. The format, one item a line ('#' begins a comment):
//
//   load ansi.emu              the emulation file of the cases that follow
//   case NAME                  a new case: a fresh machine with the file loaded
//   receive "text"             bytes from the line (\e ESC, \xHH, \r, \n, \t, \b, \a, \\, \")
//   key 72                     an extended key typed (its scan code)
//   row 5 "text"               the row's text, trailing blanks cut; rows not named are blank
//   cell 3 5 "X" 14 1 blink    the cell at column 3, row 5: its glyph, its colour and
//                              background (the PC's numbers), and blink (or nothing)
//   cursor 10 5                the cursor's column and row
//   sent "text"                what went back to the line (nothing, when not given)
//   rows any                   the case names rows that matter; others are not checked
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulation_run.h"

namespace quorvel {
namespace {

using testing::EmulationRun;

struct Cell {
  int column = 0, row = 0;
  std::string glyph;
  int foreground = 0, background = 0;
  bool blink = false;
};

struct Step {
  bool isKey = false;
  std::string bytes;
  int scanCode = 0;
};

struct Case {
  std::string file, name, where;
  std::vector<Step> steps;
  std::map<int, std::string> rows;
  bool anyRows = false;
  std::vector<Cell> cells;
  std::optional<std::pair<int, int>> cursor;
  std::string sent;
};

// A quoted text with the escapes above, from the first '"' of the rest of a line.
bool Unquote(std::istringstream& in, std::string& out, std::string& error) {
  std::string rest;
  std::getline(in, rest, '\0');
  const std::size_t open = rest.find('"');
  const std::size_t close = rest.rfind('"');
  if (open == std::string::npos || close == open) {
    error = "a quoted text is wanted";
    return false;
  }
  const std::string body = rest.substr(open + 1, close - open - 1);
  out.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case 'e':
        out += '\x1b';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += e;  // \\ and \"
        break;
    }
  }
  in.clear();
  in.str(rest.substr(close + 1));
  return true;
}

std::vector<Case> ReadTranscript(const std::filesystem::path& path) {
  std::vector<Case> cases;
  std::ifstream file(path);
  std::string line, load;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    const std::string where = path.filename().string() + ":" + std::to_string(number);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    if (word == "load") {
      in >> load;
      continue;
    }
    if (word == "case") {
      Case c;
      c.file = load;
      c.where = where;
      std::getline(in >> std::ws, c.name);
      cases.push_back(c);
      continue;
    }
    if (cases.empty()) {
      ADD_FAILURE() << where << ": \"" << word << "\" before the first case";
      continue;
    }
    Case& c = cases.back();
    std::string error, text;
    if (word == "receive" && Unquote(in, text, error)) {
      c.steps.push_back({false, text, 0});
    } else if (word == "key") {
      Step step{true, "", 0};
      in >> step.scanCode;
      c.steps.push_back(step);
    } else if (word == "row") {
      int row = 0;
      in >> row;
      if (Unquote(in, text, error)) c.rows[row] = text;
    } else if (word == "cell") {
      Cell cell;
      in >> cell.column >> cell.row;
      if (Unquote(in, cell.glyph, error)) {
        std::string blink;
        in >> cell.foreground >> cell.background >> blink;
        cell.blink = blink == "blink";
        c.cells.push_back(cell);
      }
    } else if (word == "cursor") {
      std::pair<int, int> at;
      in >> at.first >> at.second;
      c.cursor = at;
    } else if (word == "sent") {
      if (Unquote(in, text, error)) c.sent += text;
    } else if (word == "rows") {
      c.anyRows = true;
    } else if (error.empty()) {
      error = "\"" + word + "\" is not an item of a transcript";
    }
    if (!error.empty()) ADD_FAILURE() << where << ": " << error;
  }
  return cases;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.where + " " + c.name);
  EmulationRun run(c.file);
  for (const Step& step : c.steps) {
    if (step.isKey)
      run.Key(static_cast<std::uint8_t>(step.scanCode));
    else
      run.Receive(step.bytes);
  }
  for (int row = 1; row <= 25; ++row) {
    const auto expected = c.rows.find(row);
    if (expected == c.rows.end() && c.anyRows) continue;
    EXPECT_EQ(run.Trimmed(row), expected == c.rows.end() ? "" : expected->second) << "row " << row;
  }
  for (const Cell& cell : c.cells) {
    const std::string shown =
        run.Row(cell.row).substr(static_cast<std::size_t>(cell.column - 1), 1);
    const std::uint8_t attr = run.Attr(cell.column, cell.row);
    EXPECT_EQ(shown, cell.glyph) << "cell " << cell.column << "," << cell.row;
    EXPECT_EQ(attr & 0x0F, cell.foreground) << "colour of cell " << cell.column << "," << cell.row;
    EXPECT_EQ((attr >> 4) & 7, cell.background)
        << "background of cell " << cell.column << "," << cell.row;
    EXPECT_EQ((attr & 0x80) != 0, cell.blink) << "blink of cell " << cell.column << "," << cell.row;
  }
  if (c.cursor) {
    EXPECT_EQ(run.Column(), c.cursor->first) << "cursor column";
    EXPECT_EQ(run.RowNow(), c.cursor->second) << "cursor row";
  }
  EXPECT_EQ(run.Sent(), c.sent) << "what went back to the line";
}

TEST(EmulationTranscripts, EveryCaseOfEveryFile) {
  const std::filesystem::path folder =
      std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/unit/transcripts";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  ASSERT_FALSE(files.empty()) << "no transcripts in " << folder;
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const std::vector<Case> cases = ReadTranscript(path);
    EXPECT_FALSE(cases.empty()) << path << " has no case";
    for (const Case& c : cases)
      RunCase(c);
  }
}

}  // namespace
}  // namespace quorvel
