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
  // Beyond the classic set: what boards in colour and consoles send.
  kAnsiSequence = 24,   // ESC [ in full: colours, reports, erasures, regions, modes
  kNewLineKept = 25,    // a received LF shown as CR LF, and still an LF for the rest
  kSaveCursor = 26,     // ESC 7: the place and the colours
  kRestoreCursor = 27,  // ESC 8
  kReverseIndex = 28,   // ESC M: up a row, scrolling down at the top
  kIndex = 29,          // ESC D: down a row, scrolling up at the bottom
  kNextLine = 30,       // ESC E: to column 1 of the next row, scrolling at the bottom
  kSkipByte = 31,       // one more byte, dropped (ESC ( B, ESC ) 0)
  kDesignateG0 = 32,    // ESC ( x: one more byte, 0 the line-drawing set for G0, else text
  kDesignateG1 = 33,    // ESC ) x: the same for G1
  kShiftOut = 34,       // SO: the characters come from G1
  kShiftIn = 35,        // SI: from G0 again
};

}  // namespace quorvel
