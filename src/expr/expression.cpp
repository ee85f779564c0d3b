#include "expr/expression.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "script/line_processing.h"
#include "serial/driver.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kLargestDecimal = 2'147'483'647;
constexpr std::string_view kExpressionCharacters = " #&()*+-/0123456789";
constexpr double kTwoTo32 = 4294967296.0;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a digit of the current kind, -1 for any other character.
int DigitValue(char c, bool hexadecimal) {
  if (IsDigit(c)) return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// x truncated toward zero, then the low 32 bits of that integer in two's complement. Inside
// the 32-bit range that is the plain truncation; beyond it the value wraps on the same way
// instead of being undefined (fmod of an integral double is exact).
std::uint32_t Low32Bits(double x) {
  if (!std::isfinite(x)) return 0;
  double wrapped = std::fmod(std::trunc(x), kTwoTo32);
  if (wrapped < 0) wrapped += kTwoTo32;
  return static_cast<std::uint32_t>(wrapped);
}

std::int16_t Low16Bits(double x) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(Low32Bits(x)));
}

// A node of the parse tree. A node exists only when all its operands do.
struct Node {
  enum Kind : std::uint8_t { kOperator = 0, kNegation = 1, kNumber = 2 };
  Kind kind = kNumber;
  char op = 0;
  std::int16_t number = 0;
  std::unique_ptr<Node> left;  // the operand of a negation
  std::unique_ptr<Node> right;
};
using NodePtr = std::unique_ptr<Node>;

NodePtr NumberNode(std::int16_t value) {
  auto node = std::make_unique<Node>();
  node->kind = Node::kNumber;
  node->number = value;
  return node;
}

NodePtr OperatorNode(char op, NodePtr left, NodePtr right) {
  auto node = std::make_unique<Node>();
  node->kind = Node::kOperator;
  node->op = op;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

NodePtr NegationNode(NodePtr operand) {
  auto node = std::make_unique<Node>();
  node->kind = Node::kNegation;
  node->op = '-';
  node->left = std::move(operand);
  return node;
}

// Both operator levels are right-associative: the right operand is again a whole expression
// (or term), so 10-3-2 is 10-(3-2). Unary minus binds tighter than any two-operand operator.
class Parser {
 public:
  Parser(Program& p, const LineText& expression) : p_(p), text_(expression) {}

  // expression = term [("+" | "-" | "#") expression]
  NodePtr Expression() {
    NodePtr left = Term();
    if (!left) return nullptr;
    char c = NextCharacter();
    if (c == '+' || c == '-' || c == '#') {
      NodePtr right = Expression();
      if (!right) return nullptr;
      return OperatorNode(c, std::move(left), std::move(right));
    }
    // One past the end stays where it is, which is what lets the end position of a fully
    // read expression fall after its last character.
    if (position_ != Length() + 1) --position_;
    return left;
  }

  // The position of the last character read, 0 before the first.
  int Position() const { return position_; }

 private:
  int Length() const { return static_cast<int>(text_.Length()); }

  // Advances by one and then over blanks; past the end a blank is returned, and the
  // position keeps growing with every call.
  char NextCharacter() {
    ++position_;
    while (position_ <= Length() && text_.At(position_) == ' ')
      ++position_;
    return position_ <= Length() ? text_.At(position_) : ' ';
  }

  // term = factor [("*" | "/" | "&") term]
  NodePtr Term() {
    NodePtr left = Factor();
    if (!left) return nullptr;
    char c = NextCharacter();
    if (c == '*' || c == '/' || c == '&') {
      NodePtr right = Term();
      if (!right) return nullptr;
      return OperatorNode(c, std::move(left), std::move(right));
    }
    --position_;
    return left;
  }

  // factor = number | "-" factor | "(" expression ")"
  NodePtr Factor() {
    char c = NextCharacter();
    if (IsDigit(c)) {
      std::int16_t value = 0;
      int last = position_;
      GETINT(p_, position_, text_, value, last);  // cannot fail: a digit stands here
      position_ = last;
      return NumberNode(value);
    }
    if (c == '-') {
      NodePtr operand = Factor();
      if (!operand) return nullptr;
      return NegationNode(std::move(operand));
    }
    if (c == '(') {
      NodePtr inner = Expression();
      // The inner value stands even without its ")": (2+3 gives 5 after the message.
      if (NextCharacter() != ')') p_.pc.crt.WriteLn("Close parenthesis expected");
      return inner;
    }
    p_.pc.crt.WriteLn(
        "Illegal expression. ASC value of char = " + std::to_string(static_cast<unsigned char>(c)) +
        " pos " + std::to_string(position_));
    return nullptr;
  }

  Program& p_;
  const LineText& text_;
  int position_ = 0;
};

// Evaluates depth first, left operand before right, in floating point (7/2 is 3.5 until the
// final truncation), releasing each node as soon as it has been used. A division by zero
// writes a line and makes the whole expression 0.
class Evaluator {
 public:
  explicit Evaluator(Program& p) : p_(p) {}

  bool Failed() const { return failed_; }

  double Evaluate(NodePtr node) {
    if (failed_) return 0;
    switch (node->kind) {
      case Node::kNumber:
        return node->number;
      case Node::kNegation:
        return -Evaluate(std::move(node->left));
      case Node::kOperator:
        break;
    }
    double left = Evaluate(std::move(node->left));
    double right = Evaluate(std::move(node->right));
    if (failed_) return 0;
    switch (node->op) {
      case '+':
        return left + right;
      case '-':
        return left - right;
      case '*':
        return left * right;
      case '/':
        if (right == 0) {
          p_.pc.crt.WriteLn("Division by zero");
          failed_ = true;
          return 0;
        }
        return left / right;
      case '#':
        return static_cast<std::int32_t>(Low32Bits(left) | Low32Bits(right));
      default:  // '&'
        return static_cast<std::int32_t>(Low32Bits(left) & Low32Bits(right));
    }
  }

 private:
  Program& p_;
  bool failed_ = false;
};

// Replaces every occurrence of word in text by the character short, keeping in width how
// many characters of the caller's text each character stands for.
void ReplaceWord(std::string& text, std::vector<int>& width, std::string_view word, char short_) {
  // The character put in never belongs to either word, so no new occurrence can begin before
  // it: searching on from there finds what searching from the start again would.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
    int stands = 0;
    for (std::size_t i = 0; i < word.size(); ++i)
      stands += width[at + i];
    text.replace(at, word.size(), 1, short_);
    width.erase(width.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                width.begin() + static_cast<std::ptrdiff_t>(at + word.size()));
    width[at] = stands;
  }
}

}  // namespace

int ConvertNumber(std::string_view text, std::int16_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hexadecimal = false;
  if (i < text.size() && text[i] == '$') {
    hexadecimal = true;
    ++i;
  }
  if (i == text.size()) return static_cast<int>(i) + 1;
  std::uint32_t accumulated = 0;
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], hexadecimal);
    if (digit < 0) return static_cast<int>(i) + 1;
    auto d = static_cast<std::uint32_t>(digit);
    if (hexadecimal) {
      if (accumulated > 0x0FFF'FFFFu) return static_cast<int>(i) + 1;  // bits would shift out
      accumulated = accumulated << 4 | d;
    } else {
      if (accumulated > (kLargestDecimal - d) / 10) return static_cast<int>(i) + 1;
      accumulated = accumulated * 10 + d;
    }
  }
  if (negative) accumulated = 0u - accumulated;
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(accumulated));
  return 0;
}

void GETINT(Program& p, int start, const LineText& text, std::int16_t& value, int& lastPosition) {
  start = std::max(start, 1);
  std::string_view rest = text.Copy(static_cast<std::size_t>(start), LineText::MaxLength());
  // A character that came from the line is no digit of a script's: the number ends before it.
  const LineText restText = text.Sub(static_cast<std::size_t>(start), LineText::MaxLength());
  const std::size_t own = restText.OwnPrefixLength();
  int error = ConvertNumber(rest.substr(0, own), value);
  if (error == 0 && own < rest.size()) error = static_cast<int>(own) + 1;
  if (error == 0) {
    lastPosition = static_cast<int>(text.Length());
    return;
  }
  if (ConvertNumber(rest.substr(0, static_cast<std::size_t>(error - 1)), value) == 0) {
    lastPosition = start + error - 2;
    return;
  }
  const std::string message = "Invalid expression - GETINT. Line = (" + text.Str() + ")";
  value = 0;
  lastPosition = start - 1;
  // Inside a script run the fault is the script's: the run ends, naming its line, and the
  // program (and a command file that started the run) goes on.
  if (EndRunOnFault(p, message)) return;
  // Nothing the caller could go on with: the program ends, but gives the port back first.
  p.pc.crt.WriteLn(message);
  ReleasePort(p);
  p.pc.dos.Exit(kNoNumberExitStatus, message);
}

void GETEXPR(Program& p, int start, const LineText& text, std::int16_t& value, int& endPosition) {
  start = std::max(start, 1);
  // The expression is made of the line's own characters only: what came from the line ends it.
  const LineText restText = text.Sub(static_cast<std::size_t>(start), LineText::MaxLength());
  std::string rest(restText.View().substr(0, restText.OwnPrefixLength()));
  std::vector<int> width(rest.size(), 1);
  ReplaceWord(rest, width, "AND", '&');
  ReplaceWord(rest, width, "OR", '#');

  std::size_t length = std::min(rest.find_first_not_of(kExpressionCharacters), rest.size());
  while (length > 0 && rest[length - 1] == ' ')
    --length;
  const LineText expression(std::string_view(rest).substr(0, length));

  Parser parser(p, expression);
  NodePtr tree = parser.Expression();
  value = 0;
  if (tree) {
    Evaluator evaluator(p);
    double result = evaluator.Evaluate(std::move(tree));
    if (evaluator.Failed()) {
      value = 0;
    } else if (result > 32767.0) {
      p.pc.crt.WriteLn("Result greater then 32767 (Max Integer)");
    } else {
      value = Low16Bits(result);  // below -32768 it wraps: -200*200 gives 25536
    }
  }

  // Just after the character that follows the last one the parser took, at most just after
  // the expression; an & or # that stood for AND or OR counts as the word it replaced.
  int through = std::clamp(parser.Position() + 1, 0, static_cast<int>(length));
  int callerCharacters = 0;
  for (int i = 0; i < through; ++i)
    callerCharacters += width[static_cast<std::size_t>(i)];
  endPosition = start + callerCharacters;
}

}  // namespace quorvel
