// What the program sends before it hangs up reaches the remote, on every kind of line: a
// script sends 50 lines of 200 characters and "bye now", then E (or the script's HANGUP and N)
// drops DTR. On the embedded modem the drop ends the call; on a device and on tcp the line
// stays, and the modem reset's own bytes follow what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "harness.h"
#include "remote_end.h"

namespace quorvel::e2e {
namespace {

enum class Line { kModem, kDevice, kTcp };

struct HangUpCase {
  const char* name;
  Line line;
  bool scriptHangsUp;  // HANGUP in the script, then N; else E
};

constexpr HangUpCase kCases[] = {
    {"ModemE", Line::kModem, false},   {"ModemHangup", Line::kModem, true},
    {"DeviceE", Line::kDevice, false}, {"DeviceHangup", Line::kDevice, true},
    {"TcpE", Line::kTcp, false},       {"TcpHangup", Line::kTcp, true},
};

void PrintTo(const HangUpCase& c, std::ostream* out) {
  *out << c.name;
}

class HangUpE2e : public ::testing::TestWithParam<HangUpCase> {};

// The script's data lines, each of 200 letters, and the bytes they put on the line.
std::string DataLines(std::string& sent) {
  std::string lines;
  for (int i = 0; i < 50; ++i) {
    std::string line;
    for (int k = 0; k < 200; ++k)
      line += static_cast<char>('A' + (i + k) % 26);
    lines += line + "\r\n";
    sent += line + "\r\n";
  }
  lines += "bye now\r\n";
  sent += "bye now\r\n";
  return lines;
}

TEST_P(HangUpE2e, EverythingSentBeforeTheDropArrives) {
  const HangUpCase& c = GetParam();
  TcpListener listener;
  PtyCable cable;
  std::string expected;
  std::string commands;
  AppOptions options;
  options.arguments = {"run.cmd"};
  options.environment = {{"QUORVEL_COM2", "none"}};
  switch (c.line) {
    case Line::kModem:
      commands = "D\r\nATDT tcp:127.0.0.1:" + std::to_string(listener.Port()) + "\r\n";
      break;
    case Line::kDevice:
      options.environment.emplace_back("QUORVEL_COM1", cable.DevicePath());
      break;
    case Line::kTcp:
      options.environment.emplace_back("QUORVEL_COM1",
                                       "tcp:127.0.0.1:" + std::to_string(listener.Port()));
      break;
  }
  commands += "SI\r\n" + DataLines(expected);
  commands += c.scriptHangsUp ? "|HANGUP\r\n|EOF\r\nN\r\n" : "|EOF\r\nE\r\n";
  ASSERT_EQ(expected.size(), 10'109u);
  options.files = {{"run.cmd", commands}};
  AppUnderTest app(std::move(options));
  RemoteEnd accepted;
  if (c.line != Line::kDevice) accepted = listener.Accept(app);
  RemoteEnd& remote = c.line == Line::kDevice ? cable.End() : accepted;

  const std::string got = remote.Receive(app, expected.size());
  EXPECT_TRUE(got == expected) << "the first difference at byte "
                               << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                      got.begin();
  if (c.line == Line::kModem) {
    EXPECT_TRUE(remote.WaitClosed(app)) << "the drop ends the call";
    EXPECT_EQ(remote.Pending(), "") << "nothing after the drop";
  }
  EXPECT_EQ(app.WaitExit(), ExitStatus::Code(0)) << app.Dump();
}

std::string CaseName(const ::testing::TestParamInfo<HangUpCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpE2e, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace quorvel::e2e
