// Turns the manual's Markdown into a man page, so that the web and man read one text.
//
// It knows the Markdown the manual is written in and nothing more: a first line
// "# NAME(SECTION)", "##" sections, "###" subsections, paragraphs, "- " bullets with their
// continuation lines indented, "1. " numbered items, fenced code blocks, pipe tables (each
// row a tagged paragraph), `code`, **bold**, [links](url) and one-line <!-- comments -->.
// Anything it cannot render faithfully (a byte outside ASCII, a line it has no form for) stops
// it with the line's number, so that the page never goes out broken.
//
//   md2man INPUT.md OUTPUT.7 VERSION
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int lineNumber = 0;

[[noreturn]] void Fail(const std::string& why) {
  throw Failure("line " + std::to_string(lineNumber) + ": " + why);
}

// Text as roff reads it: backslashes written out, and no control character at a line's start.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

std::string StartSafe(const std::string& line) {
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) return "\\&" + line;
  return line;
}

// `code`, **bold**, [text](url) and the Markdown escapes \| \* \_ \` within one line.
std::string Inline(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() &&
        std::string("|*_`[]<>#").find(text[i + 1]) != std::string::npos) {
      out += text[++i];
    } else if (c == '`') {
      const std::size_t end = text.find('`', i + 1);
      if (end == std::string::npos) Fail("a ` without its end");
      std::string code = text.substr(i + 1, end - i - 1);
      for (char& k : code)
        if (k == '\n') k = ' ';
      std::string unescaped;
      for (std::size_t k = 0; k < code.size(); ++k) {
        if (code[k] == '\\' && k + 1 < code.size() && code[k + 1] == '|') continue;
        unescaped += code[k];
      }
      out += "\\fB" + Escape(unescaped) + "\\fR";
      i = end;
    } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("**", i + 2);
      if (end == std::string::npos) Fail("a ** without its end");
      out += "\\fB" + Inline(text.substr(i + 2, end - i - 2)) + "\\fR";
      i = end + 1;
    } else if (c == '[') {
      const std::size_t close = text.find("](", i);
      const std::size_t end = close == std::string::npos ? close : text.find(')', close);
      if (end == std::string::npos) {
        out += '[';
        continue;
      }
      out += Inline(text.substr(i + 1, close - i - 1));
      i = end;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The cells of a table row "| a | b |", split at the bars that are not escaped or in code.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  bool inCode = false;
  std::string body = Trim(row);
  if (StartsWith(body, "|")) body.erase(0, 1);
  if (!body.empty() && body.back() == '|' && (body.size() < 2 || body[body.size() - 2] != '\\'))
    body.pop_back();
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\\' && i + 1 < body.size() && body[i + 1] == '|') {
      cell += "\\|";
      ++i;
    } else if (c == '`') {
      inCode = !inCode;
      cell += c;
    } else if (c == '|' && !inCode) {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(Trim(cell));
  return cells;
}

bool IsSeparatorRow(const std::string& line) {
  return line.find_first_not_of("|-: ") == std::string::npos && line.find('-') != std::string::npos;
}

std::string Convert(std::istream& in, const std::string& version) {
  std::ostringstream out;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::size_t i = 0;
  auto next = [&] {
    lineNumber = static_cast<int>(i) + 1;
    return lines[i++];
  };
  for (const std::string& line : lines) {
    ++lineNumber;
    for (unsigned char c : line)
      if (c >= 0x80 || (c < 0x20 && c != '\t')) Fail("a character outside printable ASCII");
  }
  lineNumber = 1;
  if (lines.empty() || !StartsWith(lines[0], "# "))
    Fail("the first line is no \"# NAME(SECTION)\"");
  {
    const std::string title = lines[0].substr(2);
    const std::size_t open = title.find('(');
    if (open == std::string::npos || title.back() != ')') Fail("the title is no NAME(SECTION)");
    out << ".TH " << title.substr(0, open) << " " << title.substr(open + 1, title.size() - open - 2)
        << " \"\" \"QUORVEL " << version << "\" \"QUORVEL Manual\"\n";
    i = 1;
  }
  // The text of a paragraph or a list item is gathered first: a `code` span or a **bold**
  // run may go on from one line to the next.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    std::istringstream text(Inline(pending));
    for (std::string line; std::getline(text, line);)
      out << StartSafe(Trim(line)) << "\n";
    pending.clear();
  };
  enum class Block { None, Paragraph, Item } block = Block::None;
  while (i < lines.size()) {
    const std::string line = next();
    const std::string trimmed = Trim(line);
    const bool continues =
        !trimmed.empty() && !StartsWith(trimmed, "<!--") && !StartsWith(line, "#") &&
        !StartsWith(trimmed, "```") && !StartsWith(trimmed, "|") && !StartsWith(line, "- ") &&
        !(line[0] >= '1' && line[0] <= '9' && line.find(". ") != std::string::npos &&
          line.find_first_not_of("0123456789") == line.find(". "));
    if (continues && block == Block::Item && StartsWith(line, "  ")) {
      pending += "\n" + trimmed;
      continue;
    }
    if (continues && block == Block::Paragraph && !StartsWith(line, " ")) {
      pending += "\n" + line;
      continue;
    }
    flush();
    block = Block::None;
    if (trimmed.empty()) continue;
    if (StartsWith(trimmed, "<!--")) {
      if (trimmed.find("-->") == std::string::npos) Fail("a comment must end on its line");
      continue;
    }
    if (StartsWith(line, "### ")) {
      out << ".SS \"" << Inline(line.substr(4)) << "\"\n";
    } else if (StartsWith(line, "## ")) {
      std::string heading = line.substr(3);
      for (char& c : heading)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out << ".SH \"" << Inline(heading) << "\"\n";
    } else if (StartsWith(line, "#")) {
      Fail("only ## and ### headings after the title");
    } else if (StartsWith(trimmed, "```")) {
      out << ".PP\n.RS 4\n.nf\n";
      for (;;) {
        if (i >= lines.size()) Fail("a code block without its end");
        const std::string code = next();
        if (StartsWith(Trim(code), "```")) break;
        out << StartSafe(Escape(code)) << "\n";
      }
      out << ".fi\n.RE\n";
    } else if (StartsWith(trimmed, "|")) {
      // A table: every row after the header a tagged paragraph, its first cell the tag.
      if (i >= lines.size() || !IsSeparatorRow(lines[i])) Fail("a table without its --- row");
      ++i;
      while (i < lines.size() && StartsWith(Trim(lines[i]), "|")) {
        const std::vector<std::string> cells = Cells(next());
        out << ".TP\n" << StartSafe(Inline(cells[0])) << "\n";
        bool first = true;
        for (std::size_t k = 1; k < cells.size(); ++k) {
          if (cells[k].empty()) continue;
          if (!first) out << ".br\n";
          out << StartSafe(Inline(cells[k])) << "\n";
          first = false;
        }
        if (first) out << "\\&\n";
      }
    } else if (StartsWith(line, "- ")) {
      out << ".IP \\(bu 2\n";
      pending = line.substr(2);
      block = Block::Item;
    } else if (continues && line[0] != ' ') {
      out << ".PP\n";
      pending = line;
      block = Block::Paragraph;
    } else if (line[0] >= '1' && line[0] <= '9') {
      const std::size_t dot = line.find(". ");
      out << ".IP " << line.substr(0, dot + 1) << " 4\n";
      pending = line.substr(dot + 2);
      block = Block::Item;
    } else {
      Fail("an indented line outside a list item");
    }
  }
  flush();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: md2man INPUT.md OUTPUT VERSION\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "md2man: cannot read " << argv[1] << "\n";
    return 1;
  }
  try {
    const std::string page = Convert(in, argv[3]);
    const std::string temporary = std::string(argv[2]) + ".new";
    {
      std::ofstream out(temporary);
      out << page;
      if (!out.flush()) throw Failure(std::string("cannot write ") + temporary);
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0)
      throw Failure(std::string("cannot write ") + argv[2]);
  } catch (const Failure& failure) {
    std::cerr << argv[1] << ": " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
