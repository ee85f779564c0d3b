#include <gtest/gtest.h>

#include "serial/driver.h"
#include "serial/settings.h"
#include "test_machine.h"

namespace quorvel {
namespace {

using testing::TestMachine;

TEST(SerialDriver, ReceivesBytesThroughTheInterrupt) {
  TestMachine t;
  Program& p = t.program();
  CommSettings(p, '0');
  t.com1().Queue("AB");
  t.machine().ServiceIo();
  std::uint8_t ch = 0;
  std::uint16_t got = 0;
  FetchByte(p, ch, got);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(ch, 'A');
  FetchByte(p, ch, got);
  EXPECT_EQ(ch, 'B');
  FetchByte(p, ch, got);
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace quorvel
