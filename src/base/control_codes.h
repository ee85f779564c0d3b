// The ASCII control characters the program gives a meaning to, by name: keys the user
// presses (Ctrl-A leaves terminal mode and abandons a wait, Ctrl-C ends the program) and
// bytes in files, on the screen and on the line (Ctrl-Z ends a DOS text file; XON and XOFF
// are the line's flow control). Each is named
// here and nowhere else; a code with a second role has its second name defined from the
// first.
#pragma once

#include <cstdint>

namespace quorvel {

constexpr char kNul = 0;
constexpr char kCtrlA = 1;
constexpr char kCtrlC = 3;
constexpr char kCtrlE = 5;
constexpr char kBell = 7;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kLineFeed = 10;
constexpr char kCtrlK = 11;
constexpr char kCtrlL = 12;
constexpr char kFormFeed = kCtrlL;  // a new page for the printer and the capture
constexpr char kReturn = 13;
constexpr char kCtrlO = 15;
constexpr char kCtrlP = 16;
constexpr std::uint8_t kXon = 17;   // DC1, a byte on the line
constexpr std::uint8_t kXoff = 19;  // DC3, a byte on the line
constexpr char kCtrlT = 20;
constexpr char kCancel = 24;  // CAN: abandons a control sequence, cancels a transfer
constexpr char kCtrlY = 25;
constexpr char kCtrlZ = 26;
constexpr char kSubstitute = kCtrlZ;  // SUB: abandons a control sequence
constexpr char kEscape = 27;
constexpr char kCtrlBackslash = 28;
constexpr char kCtrlBracket = 29;  // Ctrl-]

}  // namespace quorvel
