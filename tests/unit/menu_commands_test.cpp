#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/command_file.h"
#include "app/dos_commands.h"
#include "app/system.h"
#include "host/auto_dial.h"
#include "host/remote_input.h"
#include "menu/menu_commands.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;
using testing::TestMachineOptions;

// The order of the members matters: dir is made before the machine and removed after it, so files
// opened by relative names land in the temporary directory for the machine's whole life. p is a
// reference into t and must follow it.
class MenuCommandsTest : public ::testing::Test {
 protected:
  // Startup is not run, so the shell and the line settings are given here. Anything sent while
  // applying them is dropped, so that Sent reports just what the test itself causes.
  MenuCommandsTest() {
    p.startup.Comspec = "/bin/sh";
    CommSettings(p, '2');
    t.com1().TakeSent();
  }
  // Pending output is first moved from the port to the line. Taking it also empties it, so each
  // call returns the bytes sent since the last one.
  std::string Sent() {
    t.machine().ServiceIo();
    return t.com1().TakeSent();
  }
  // Joins the 25 rows so that a message is found wherever it was drawn, provided that it stands
  // within one row.
  std::string ScreenText() {
    std::string all;
    for (int row = 1; row <= 25; ++row)
      all += t.Row(row) + "\n";
    return all;
  }

  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
};

TEST_F(MenuCommandsTest, CommandTails) {
  EXPECT_EQ(CommandTail(p, "").View(), " /c ");
  EXPECT_EQ(CommandTail(p, "DEL X").View(), " /c DEL X");
  // The tail is cut at 128 characters: " /c " takes 4, so 124 of the 200 x remain.
  EXPECT_EQ(CommandTail(p, std::string(200, 'x')).Length(), 128u);
  p.flags.HostModeActive = true;
  p.host.HostPortName = "COM2";
  EXPECT_EQ(CommandTail(p, "DIR").View(), "/c command < COM2 > COM2  /c DIR")
      << "two blanks before the second /c";
}

TEST_F(MenuCommandsTest, EraseTakesTheWholeAnswerAsOneNameAndNothingElse) {
  // A shell would split this name at its blanks and semicolon and run the parts in $( ) and
  // backquotes. The files x and a, and the absent pwned files, would show it.
  const std::string nasty = "a b;rm -rf x $(touch pwned) `touch pwned2`.txt";
  dir.Write(nasty, "x");
  dir.Write("x", "keep");
  dir.Write("a", "keep");
  t.Type(nasty + "\r");
  EraseFile(p);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / nasty));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "x"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "pwned2"));
  EXPECT_EQ(t.machine().ReadVector(0x0C), p.serial.ReceiveInterruptAddress)
      << "the port is installed again";
}

TEST_F(MenuCommandsTest, EraseWithWildcardsAndMissingFiles) {
  dir.Write("one.tmp", "");
  dir.Write("two.TMP", "");
  dir.Write("keep.txt", "");
  // The pattern ignores case: two.TMP must go as well.
  t.Type("*.tmp\r");
  EraseFile(p);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "one.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "two.TMP"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "keep.txt"));
  t.Type("gone.txt\r");
  // No further key is queued, so the call also shows that a missing file is reported without
  // waiting for one.
  EraseFile(p);
  EXPECT_NE(ScreenText().find("File not found"), std::string::npos);
}

TEST_F(MenuCommandsTest, EraseOfEveryFileAsksAtTheKeyboardFirst) {
  dir.Write("one.txt", "");
  dir.Write("two", "");
  // The first line answers the prompt for the name; the second must still be unread after the
  // question.
  dir.Write("ALL.CMD", "*.*\r\nV\r\n");
  // From a command file, the answer still comes from the keyboard: x is none, n keeps all.
  Text line = "ALL.CMD";
  OpenCommandFile(p, false, line);
  t.Type("xn");
  EraseFile(p);
  EXPECT_NE(ScreenText().find("All files in directory will be deleted! Are you sure (Y/N)?"),
            std::string::npos)
      << ScreenText();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "one.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "two"));
  char next = ' ';
  Text unused;
  CommandFileGet(p, true, true, next, unused);
  EXPECT_EQ(next, 'V') << "the command file's next line was not taken as the answer";
  // The file's last line has now been used, so the name is read from the keyboard this time, and Y
  // confirms.
  t.Type("*.*\rY");
  EraseFile(p);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "one.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "two"));
}

TEST_F(MenuCommandsTest, PrintSendsTheSetUpTheFileAndAFormFeed) {
  dir.Write("doc;$(x).txt", "page\r\n");
  t.Type("doc;$(x).txt\r");
  PrintFile(p);
  // The output must be flushed before the file it goes to is read back.
  t.machine().printer.Flush();
  // The literal is broken after the first \x1b because C and B are hex digits and would be read as
  // part of the escape.
  EXPECT_EQ(dir.Read("QUORVEL.PRN"),
            "\x1b"
            "CB\x1bN\x03page\r\n\x0c");
}

// "Printer not ready" is the only outcome of P: it stays until a key has been read.
TEST_F(MenuCommandsTest, APrinterThatIsNotReadyIsSaidAndWaitsForAKey) {
  TestMachineOptions options;
  options.printer = "/nonexistent/dir/printer";
  TestMachine u(options);
  Program& q = u.program();
  dir.Write("doc.txt", "page\r\n");
  u.Type("doc.txt\r");
  // The queued keys cover the file name and nothing more, so the throw proves that the message
  // asks for a key of its own.
  EXPECT_THROW(PrintFile(q), pc::Stalled) << "P waits for a key after the message";
  // ScreenText reads the fixture's machine, so the rows of this second one are gathered here.
  std::string screen;
  for (int row = 1; row <= 25; ++row)
    screen += u.Row(row) + "\n";
  EXPECT_NE(screen.find("Printer not ready: /nonexistent/dir/printer"), std::string::npos);
  EXPECT_NE(screen.find("Any key to continue"), std::string::npos);
}

TEST_F(MenuCommandsTest, TypeAndDirInHostModeGoToTheLine) {
  // The text ends at the \x1a mark, so "after" must not be sent. The literal is broken there
  // because a and f are hex digits.
  dir.Write("note;ls.txt",
            "hello\nworld\x1a"
            "after");
  p.flags.HostModeActive = true;
  p.host.HostPortName = "COM1";
  RunDosCommand(p, "TYPE note;ls.txt");
  // A bare line feed goes out as CR LF.
  EXPECT_EQ(Sent(), "hello\r\nworld");
  RunDosCommand(p, "DIR *.txt");
  std::string listing = Sent();
  EXPECT_NE(listing.find("note;ls.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 File(s)"), std::string::npos) << listing;
}

// A caller types ahead while a listing goes out: nothing reads the keys while it runs, and
// host mode's next reads get them all, in order, more than a kilobyte of them too.
TEST_F(MenuCommandsTest, WhatACallerTypesDuringDirOrTypeIsReadAfterIt) {
  dir.Write("a.txt", "text");
  p.flags.HostModeActive = true;
  p.host.HostPortName = "COM1";
  std::vector<std::string> typed = {"F"};
  for (char c = 'a'; c <= 'j'; ++c)
    typed.push_back(std::string(200, c));
  typed.push_back("L");
  std::string keys;
  for (const std::string& line : typed)
    keys += line + "\r";
  for (const char* command : {"DIR", "TYPE a.txt"}) {
    SCOPED_TRACE(command);
    t.com1().Queue(keys);
    RunDosCommand(p, command);
    EXPECT_NE(Sent(), "");
    Text line;
    for (const std::string& expected : typed) {
      RemoteLineInput(p, 5, line);
      EXPECT_EQ(line.View(), expected);
    }
  }
}

TEST_F(MenuCommandsTest, AnInterpreterCommandRunsWithThePortReleasedAndComesBack) {
  t.Type("echo ran > out.txt\r");
  RunCommandLine(p);
  EXPECT_EQ(dir.Read("out.txt"), "ran\n");
  EXPECT_EQ(t.machine().ReadVector(0x0C), p.serial.ReceiveInterruptAddress);
}

TEST_F(MenuCommandsTest, AHostModeCommandTalksOverTheLine) {
  p.flags.HostModeActive = true;
  t.com1().Queue("typed on the line\n");
  RunDosCommand(p, "read x; echo \"got $x\"");
  EXPECT_EQ(Sent(), "got typed on the line\r\n") << "a caller gets CR LF line ends";
}

TEST_F(MenuCommandsTest, SaveFileOpenFormFeedAndClose) {
  t.Type("cap.txt\r");
  OpenSaveFileMenu(p);
  EXPECT_TRUE(p.flags.CaptureOn);
  EXPECT_TRUE(p.flags.SaveFileOpen);
  p.files.SaveFile.Write("text");
  // Writes a form feed and CR LF. The call made while capture is paused adds nothing, so cap.txt
  // holds one form feed although two were asked for.
  AddFormFeed(p);
  p.flags.CaptureOn = false;  // paused
  AddFormFeed(p);
  p.flags.CaptureOn = true;
  t.Type("\r");  // an empty name closes it
  OpenSaveFileMenu(p);
  EXPECT_FALSE(p.flags.CaptureOn);
  EXPECT_FALSE(p.flags.SaveFileOpen);
  EXPECT_EQ(dir.Read("cap.txt"), "text\x0c\r\n");
  OpenSaveFile(p, "cap2.txt");
  CloseSaveFile(p);
  EXPECT_FALSE(p.flags.SaveFileOpen);
  CloseSaveFile(p);  // nothing open: nothing happens
  AddFormFeed(p);
  EXPECT_EQ(dir.Read("cap2.txt"), "");
}

TEST_F(MenuCommandsTest, ASaveFileThatCannotBeCreatedLeavesCaptureOff) {
  OpenSaveFile(p, "no/such/dir/file.txt");
  EXPECT_FALSE(p.flags.CaptureOn);
  EXPECT_FALSE(p.flags.SaveFileOpen);
  // Both flags stay off together, so later output is not captured to a file that does not exist.
  EXPECT_NE(ScreenText().find("Cannot create no/such/dir/file.txt"), std::string::npos);
}

TEST_F(MenuCommandsTest, ModemResetPulsesDtrSendsAtzAndReadsForTwoSeconds) {
  // The line records, on the virtual clock, when each chunk is sent.
  std::vector<std::pair<std::uint64_t, std::string>> events;
  auto start = t.clock().SteadyMs();
  t.com1().OnSent([&](link::ScriptedLink& line, std::string_view sent) {
    events.push_back({t.clock().SteadyMs() - start, std::string(sent)});
    // The reply starts with the command itself, as from a modem with its echo on.
    if (sent.find("ATZ") != std::string_view::npos) line.Queue("ATZ\r\r\nOK\r\n");
  });
  ModemReset(p);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().second, "ATZ\r\n");
  EXPECT_EQ(events.front().first, 400u) << "160 ms with DTR off, then 240 ms";
  // The clock reads whole seconds: a reading of 2 comes between 1 and 2 s after its start.
  EXPECT_GE(t.clock().SteadyMs() - start, 400u + 1000u);
  EXPECT_TRUE(t.com1().Dtr());
  EXPECT_TRUE(p.host.NoEcho);
  EXPECT_EQ(Sent(), "ATZ\r\n") << "the replies were not echoed";
}

TEST_F(MenuCommandsTest, RemoteLineInputEchoesAndEdits) {
  t.Receive("ab\bc\r");
  Text line;
  RemoteLineInput(p, 0, line);
  EXPECT_EQ(line.View(), "ac");
  // Backspace goes back as backspace, blank, backspace, which wipes the b from the caller's
  // screen. The CR ends the line and is not echoed.
  EXPECT_EQ(Sent(), "ab\b \bc");
  t.Receive("\bx\r");
  RemoteLineInput(p, 0, line);
  EXPECT_EQ(line.View(), "x");
  EXPECT_EQ(Sent(), "x") << "a Backspace on an empty line is neither echoed nor kept";
  t.Receive("toolong\r");
  RemoteLineInput(p, 0, line, 4);
  EXPECT_EQ(line.View(), "tool");
  EXPECT_EQ(Sent(), "toolong") << "characters past the capacity are still echoed";
}

// The read counts on the elapsed-seconds clock as it finds it, which goes back to 0 a day
// after it was started: the read's own count goes on across that, as across midnight.
TEST_F(MenuCommandsTest, RemoteLineInputTimesOutAlsoAcrossMidnight) {
  struct Case {
    pc::DateTime clockStarted, readStarts;
  };
  const Case cases[] = {
      {{2026, 12, 22, 10, 0, 0, 0, 2}, {2026, 12, 22, 10, 0, 0, 0, 2}},
      {{2026, 12, 22, 23, 59, 58, 0, 2}, {2026, 12, 22, 23, 59, 58, 0, 2}},
      {{2026, 12, 22, 10, 0, 0, 0, 2}, {2026, 12, 23, 9, 59, 58, 0, 3}},
  };
  for (const Case& c : cases) {
    t.clock().Set(c.clockStarted);
    ElapsedSeconds(p, true);
    t.clock().Set(c.readStarts);
    Text line;
    auto before = t.clock().SteadyMs();
    RemoteLineInput(p, 3, line);
    auto waited = t.clock().SteadyMs() - before;
    EXPECT_GT(waited, 3000u);
    EXPECT_LE(waited, 4000u);
  }
}

TEST_F(MenuCommandsTest, RemoteLineInputAbortAndOperatorMessage) {
  t.Type("\x01");
  Text line;
  RemoteLineInput(p, 0, line);
  // Ctrl-A at the keyboard sets this flag. The next call clears it, and giving up a line for an
  // operator message does not set it again.
  EXPECT_TRUE(p.host.RemoteInputAborted);
  p.flags.HostModeActive = true;
  t.Receive("partial");
  t.Type("xmsg\r");
  RemoteLineInput(p, 0, line);
  EXPECT_FALSE(p.host.RemoteInputAborted);
  EXPECT_TRUE(line.Empty()) << "the line is given up after an operator message";
}

TEST(DialTime, LengthPlusFourPlusThreePerComma) {
  EXPECT_EQ(DialTime("ATDT5551234"), 15);
  EXPECT_EQ(DialTime("ATDT9,5551234"), 20);
  EXPECT_EQ(DialTime(""), 4);
}

TEST_F(MenuCommandsTest, AutoDialConnects) {
  t.com1().OnSent([](link::ScriptedLink& line, std::string_view sent) {
    if (sent.find("ATDT") != std::string_view::npos) line.Queue("\r\nCONNECT 2400\r\n");
  });
  t.Type("  ATDT host:23\r");
  // Set beforehand so that the check after the call can tell whether AutoDial puts the flag back.
  p.flags.ViewFlag = true;
  AutoDial(p);
  EXPECT_TRUE(p.flags.ViewFlag) << "restored";
  std::string sent = t.com1().Sent();
  EXPECT_NE(sent.find("ATZ\r\n"), std::string::npos);
  EXPECT_NE(sent.find("ATDT host:23\r\n"), std::string::npos) << "leading blanks removed";
}

// The parts of a failed attempt on the whole-second clock: replies are read 3 s at a time
// (each read ends as the clock shows 4) until the clock shows more than the dial time of
// 15 s, then the reset (DTR 160 ms, 240 ms, ATZ, 2 s of replies), then 60 s of waiting, then
// the next attempt's reset.
TEST_F(MenuCommandsTest, AutoDialRetriesEveryMinuteUntilStopped) {
  int dials = 0;
  std::vector<std::uint64_t> dialTimes, resetTimes;
  t.com1().OnSent([&](link::ScriptedLink& line, std::string_view sent) {
    if (sent.find("ATZ") != std::string_view::npos) resetTimes.push_back(t.clock().SteadyMs());
    if (sent.find("ATDT") == std::string_view::npos) return;
    dialTimes.push_back(t.clock().SteadyMs());
    if (++dials == 1) line.Queue("\r\nNO CARRIER\r\n");
    if (dials == 2) t.Type("\x01");  // stopped while the second attempt waits for replies
  });
  t.Type("ATDT5551234\r");
  AutoDial(p);
  ASSERT_EQ(dials, 2);
  ASSERT_EQ(resetTimes.size(), 3u) << "before each dial and after the failed one";
  auto seconds = [](std::uint64_t from, std::uint64_t to) {
    return static_cast<double>(to - from) / 1000.0;
  };
  // The reset's 2 s of replies (the first in part) end on a whole second of the clock, which
  // started on one; the dial goes half a second later.
  const double beforeDial = seconds(resetTimes[0], dialTimes[0]);
  EXPECT_GT(beforeDial, 1 + 0.5);
  EXPECT_LE(beforeDial, 2 + 0.5 + 0.1);
  EXPECT_GE(dialTimes[0] % 1000, 500u);
  EXPECT_LT(dialTimes[0] % 1000, 600u);
  // Four reads of just under 4 s: the clock shows 16; then the DTR pulse and the pause.
  const double replies = seconds(dialTimes[0], resetTimes[1]);
  EXPECT_GT(replies, 15 + 0.4);
  EXPECT_LE(replies, 16 + 0.5);
  // 2 s of the reset's replies (the first in part), the minute, the next DTR pulse and pause.
  const double retry = seconds(resetTimes[1], resetTimes[2]);
  EXPECT_GT(retry, 1 + 60 + 0.4);
  EXPECT_LE(retry, 2 + 60 + 0.5);
  bool shown = false;
  for (int row = 1; row <= 25; ++row)
    shown = shown || t.Row(row).rfind("    No Carrier Detected", 0) == 0;
  EXPECT_TRUE(shown);
}

TEST_F(MenuCommandsTest, WaitForTimeReturnsAtTheTargetAndRefusesBadOnes) {
  t.clock().Set({2026, 12, 22, 23, 58, 30, 0, 2});
  // 7:5 is refused and the prompt asks again; 23:59 is then 30 s ahead of the clock.
  t.Type("7:5\r23:59\r");
  auto before = t.clock().SteadyMs();
  WaitForTime(p);
  auto waited = t.clock().SteadyMs() - before;
  EXPECT_LE(waited, 62'000u);
  EXPECT_EQ(t.Row(8).substr(9, 22), "Target  time is  23:59");
}

TEST_F(MenuCommandsTest, WaitForTimeEndsOnCtrlAOrAnEmptyTarget) {
  t.Type("\r");
  auto before = t.clock().SteadyMs();
  WaitForTime(p);
  EXPECT_EQ(t.clock().SteadyMs() - before, 800u) << "one tick of the clock shown, no wait";
  EXPECT_EQ(t.Row(8).substr(9, 17), "Target  time is  ");
  // 24:00 is accepted as a target although the clock goes from 23:59 to 00:00.
  t.Type("24:00\r");
  EXPECT_THROW(WaitForTime(p), pc::Stalled) << "24:00 never comes: only an abort ends it";
  t.Type("24:00\r\x01");
  before = t.clock().SteadyMs();
  WaitForTime(p);
  EXPECT_LT(t.clock().SteadyMs() - before, 2000u) << "Ctrl-A ends the wait at once";
}

}  // namespace
}  // namespace quorvel
