// Integer numbers and small integer expressions read out of a line of text: GETINT reads the
// longest number at a position, GETEXPR reads and evaluates an expression of numbers,
// parentheses, unary minus, + - * / and the bitwise # (OR) and & (AND).
// Positions are 1-based; results are signed 16-bit. Problems are written as plain lines at
// the cursor; only GETINT's "no number here" ends the program.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace quorvel {

struct Program;

// The exit status when GETINT finds no number where one must stand. The program ends on a
// failure there, so the status is not 0; 1 is taken by the missing command interpreter.
constexpr int kNoNumberExitStatus = 3;

// Turns text into an integer: leading blanks, an optional sign, then decimal digits or "$"
// and hexadecimal digits, accumulated in 32 bits; the value kept is the low 16 bits read as
// a signed number (40000 gives -25536). Returns 0 when the whole text is a number, otherwise
// the 1-based position of the first character that is not (one past the end when the text
// ends before a digit). value is 0 after an error.
int ConvertNumber(std::string_view text, std::int16_t& value);

// The longest number that begins at start: value, and lastPosition, the position of the
// number's last character (the text's length when the number runs to its end). Characters
// that came from the line are no digits. When no number at all stands there: inside a script
// run the run ends with "Invalid expression - GETINT. Line = (text)" and the line's place on
// the message line (value 0, lastPosition start - 1); outside a run that text is written, the
// port given back and the program ended with kNoNumberExitStatus.
void GETINT(Program& p, int start, const LineText& text, std::int16_t& value, int& lastPosition);

// The expression that begins at start: value (0 after any error) and endPosition, the
// position in text just after the expression as far as it was read. The upper-case words
// AND and OR anywhere in the rest of the text stand for & and #. The expression ends before
// the first character that came from the line.
void GETEXPR(Program& p, int start, const LineText& text, std::int16_t& value, int& endPosition);

}  // namespace quorvel
