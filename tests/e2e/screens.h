// What the end-to-end tests look for on the program's screen.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "harness.h"
#include "support/temp_dir.h"

namespace quorvel::e2e {

inline bool MenuShown(const Screen& screen) {
  return screen.Text(26, 1, 15) == "QUORVEL Version" && screen.Text(64, 9, 10) == "Viewflag  ";
}

inline bool TerminalShown(const Screen& screen) {
  return screen.Text(5, 1, 32) == "To Exit Terminal Mode hit Ctrl A";
}

using testing::ReadFile;

// The terminal as the program found it: the normal screen, the modes of the tty, a cursor.
inline void ExpectTerminalRestored(const AppUnderTest& app) {
  const Screen& screen = app.Screen();
  EXPECT_FALSE(screen.AltScreen()) << app.Dump();
  EXPECT_FALSE(screen.Shows("QUORVEL Version")) << app.Dump();
  EXPECT_FALSE(screen.Shows("Return to DOS")) << app.Dump();
  EXPECT_TRUE(screen.Cursor().visible) << app.Dump();
  termios before = app.TermiosBefore();
  termios after = app.TermiosNow();
  EXPECT_TRUE(after.c_lflag & ICANON) << DescribeTermios(after);
  EXPECT_TRUE(after.c_lflag & ECHO) << DescribeTermios(after);
  EXPECT_EQ(after.c_lflag, before.c_lflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_iflag, before.c_iflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_oflag, before.c_oflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
  EXPECT_EQ(after.c_cflag, before.c_cflag)
      << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
}

}  // namespace quorvel::e2e
