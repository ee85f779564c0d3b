// The check that the program gave the terminal back as it found it, for the tests of the
// ways it ends.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include "harness.h"

namespace quorvel::e2e {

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
