// The numbered emulation actions: what a received character, the character after a lead-in,
// or a number in an emulation file makes the screen, the printer or the line do. The numbers
// are the ones emulation files are written in; numbers without a name do nothing.
#pragma once

#include <cstdint>

namespace quorvel {

enum class EmulationActionNumber : std::uint8_t {
  kClearToEndOfLine = 0,
  kClearScreen = 1,  // and the cursor home
  kDeleteLine = 2,
  kInsertLine = 3,
  kCursorAddress = 4,  // two more bytes: the position, less the cursor offset
  kClearToEndOfScreen = 5,
  kHighlightOn = 6,  // then right by the attribute gap
  kHighlightOff = 7,
  kCursorHome = 8,
  kNothing = 9,
  kLeadIn = 10,  // one more byte, looked up in the lead-in table
  kCursorRight = 11,
  kCursorLeft = 12,
  kCursorUp = 13,
  kCursorDown = 14,
  kBlinkingHighlight = 15,
  kPrinterOff = 16,
  kPrinterOn = 17,
  kNewLine = 18,
  kCursorReport = 19,     // 0x1F, the column and the row back to the remote
  kControlSequence = 20,  // ESC [ parameters and a final letter
  kAutoWrapOn = 21,
  kAutoWrapOff = 22,
  kAnswerBack = 23,  // %0 back to the remote
};

}  // namespace quorvel
