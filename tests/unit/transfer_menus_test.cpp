#include <gtest/gtest.h>

#include "app/capture.h"
#include "app/command_file.h"
#include "menu/main_menu.h"
#include "script/script_state.h"
#include "serial/comm_settings.h"
#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/transfer_menus.h"
#include "transfer/transfer_types.h"

namespace quorvel {
namespace {

using testing::BinaryData;
using testing::InTempDir;
using testing::Padded;
using testing::ReceiverPeer;
using testing::SenderPeer;
using testing::XmodemMachine;

class TransferMenusTest : public ::testing::Test {
 protected:
  void Type(std::string_view keys) { m.machine().keyboard.PushText(keys); }
  std::string Sent() {
    m.machine().ServiceIo();
    return m.peer().SentBytes();
  }

  InTempDir dir;
  XmodemMachine m;
  Program& p = m.program();
};

// A key typed once the screen shows a text, as a user reads an outcome before going on; the
// peer's own tick goes on as it was.
void TypeWhenShown(XmodemMachine& mm, std::string text, std::string keys) {
  // The handler already there is kept and called first, since replacing it would cut off a peer
  // that works through onTick. Call this after such a peer has been set up, and keep mm alive as
  // long as the handler.
  auto tick = mm.peer().onTick;
  mm.peer().onTick = [&mm, tick, text = std::move(text), keys = std::move(keys)] {
    if (tick) tick();
    // Pushes only into an empty keyboard. While the text stays on the screen, the keys are pushed
    // again after they have been read.
    if (!mm.machine().keyboard.Available() && mm.ScreenHas(text))
      mm.machine().keyboard.PushText(keys);
  };
}

TEST_F(TransferMenusTest, SendTypesFromTheKeyboard) {
  struct Case {
    const char* keys;
    char type;
    bool crc;
  };
  // The letter counts in either case, and blanks between it and the file name are optional.
  const Case cases[] = {{"c  out.bin\r", 'C', true},
                        {"C out.bin\r", 'C', true},
                        {"x out.bin\r", 'X', false},
                        {"Xout.bin\r", 'X', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    InTempDir here;
    XmodemMachine mm;
    here.Write("out.bin", "data");
    // An Xmodem receiver asks for CRC blocks by starting with 'C' and for checksum blocks by
    // starting with NAK, 0x15. The peer has to start in the way that fits the chosen type.
    ReceiverPeer peer(mm.peer(), c.crc ? 'C' : 0x15);
    mm.machine().keyboard.PushText(c.keys);
    TypeWhenShown(mm, "Any key to continue", " ");
    SendMenu(mm.program());
    EXPECT_EQ(mm.program().shared.TransferType, c.type);
    EXPECT_TRUE(peer.Finished());
    // Xmodem sends whole blocks, so the data arrives filled up, with zero bytes when this program
    // is the sender.
    EXPECT_EQ(peer.Data(), Padded("data", '\0'));
    EXPECT_FALSE(mm.program().flags.TimeoutFlag);
  }
}

// Whatever the end of a send, its last line stays on the screen until a key is read.
TEST_F(TransferMenusTest, TheSendsOutcomeWaitsForAKey) {
  struct Case {
    const char* name;
    char start;  // what the receiver starts with; 0: nothing
    const char* outcome;
  };
  const Case cases[] = {
      {"sent", 'C', "File sent OK"},
      {"no receiver", 0, "Timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    here.Write("out.bin", "data");
    ReceiverPeer peer(mm.peer(), c.start ? c.start : 'C');
    // With a limit of 0 the peer never starts, and the send runs into its timeout.
    if (!c.start) peer.startLimit = 0;
    mm.machine().keyboard.PushText("Cout.bin\r");
    // Nothing is queued after the file name, so reaching the prompt stalls the machine. The
    // exception leaves the screen as it was for the next check.
    EXPECT_THROW(SendMenu(mm.program()), pc::Stalled) << "the menu waits for a key";
    EXPECT_TRUE(mm.ScreenHas(std::string(c.outcome) + "\nAny key to continue")) << mm.Screen();
  }
}

TEST_F(TransferMenusTest, SendsThatSendNothing) {
  struct Case {
    const char* name;
    const char* keys;
    const char* screen;
  };
  const Case cases[] = {
      {"type I with no command file", "I", "File not found"},
      {"a file that is not there", "Cmissing.bin\r", "Filemissing.bin not found"},
      {"another letter", "Qout.bin\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    here.Write("out.bin", "data");
    ReceiverPeer peer(mm.peer(), 'C');
    mm.program().flags.TimeoutFlag = true;
    mm.machine().keyboard.PushText(c.keys);
    // No key is queued for a prompt, so the menu has to return by itself: a wait for a key would
    // throw.
    SendMenu(mm.program());
    mm.machine().ServiceIo();
    EXPECT_TRUE(peer.Packets().empty());
    EXPECT_TRUE(mm.ScreenHas(c.screen)) << mm.Screen();
    EXPECT_FALSE(mm.ScreenHas("Holding for start"));
  }
}

// The type prompt's row stays as it was; the further letters are named on the row under it,
// and every letter of the table reaches its routine from the keyboard.
TEST_F(TransferMenusTest, TheFurtherTypesAreNamedUnderThePromptRow) {
  TypeWhenShown(m, "waiting for the sender", "\x01");  // the receive begins, Ctrl-A ends it
  Type("z");
  ReceiveMenu(p);
  const std::string row = ui::ScreenRow(m.machine().memory, 12);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1),
            "         Type of transfer (C)-Xmodem CRC, (X)-Xmodem, (Y)-Ascii : z");
  EXPECT_TRUE(m.ScreenHas("\n         More: (K)-Xmodem 1K, (B)-Ymodem batch, (Z)-Zmodem\n"))
      << m.Screen();
  EXPECT_FALSE(m.ScreenHas("Enter file name")) << "a batch names its own files";
  EXPECT_TRUE(p.flags.TimeoutFlag) << "Z reached its routine: " << m.Screen();
  EXPECT_EQ(MoreTypesLine(true),
            "More: (K)-Xmodem 1K, (B)-Ymodem batch, (Z)-Zmodem, (T)-Text upload");
  EXPECT_EQ(HostMoreTypesLine(false), "(K)-XMODEM-1K (B)-YMODEM BATCH (Z)-ZMODEM ");
}

// K sends with CRC; a short file goes in 128-byte blocks padded as senders pad, with no
// block of padding after it.
TEST_F(TransferMenusTest, KSendsWithCrcAndLittlePadding) {
  const std::string data = BinaryData(200);
  dir.Write("out.bin", data);
  ReceiverPeer peer(m.peer(), 'C');
  TypeWhenShown(m, "File sent OK", " ");
  Type("kout.bin\r");
  SendMenu(p);
  m.machine().ServiceIo();
  EXPECT_TRUE(peer.Finished()) << m.Screen();
  EXPECT_EQ(peer.Data(), Padded(data, 0x1A));
  EXPECT_FALSE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("File sent OK: 200 bytes, 0 errors")) << m.Screen();
}

// T sends a text as it stands: no expansion, no commands, every line end made CR (or CR LF).
TEST_F(TransferMenusTest, TheTextUploadSendsLinesAsTheyStand) {
  dir.Write("up.txt", "|WAIT x\r\n|%1 two\nthree\r\r\nlast");
  for (bool crLf : {false, true}) {
    SCOPED_TRACE(crLf ? "CR LF" : "CR");
    m.peer().sent.clear();
    p.settings.textUploadCrLf = crLf;
    Type("tup.txt\r");
    SendMenu(p);
    const std::string end = crLf ? "\r\n" : "\r";
    EXPECT_EQ(Sent(), "|WAIT x" + end + "|%1 two" + end + "three" + end + end + "last");
    EXPECT_FALSE(p.flags.TimeoutFlag);
    EXPECT_TRUE(m.ScreenHas("Text sent OK: 5 lines")) << m.Screen();
  }
}

// Started inside a script run, T waits for the run's REPEAT WAIT prompt before each line and
// pauses its PACE; a prompt that does not come ends it as a failure.
TEST_F(TransferMenusTest, TheTextUploadIsPacedByTheRunInForce) {
  dir.Write("up.txt", "one\ntwo\nthree\n");
  ScriptRunner run;
  run.repeatWaitText = "> ";
  run.pace = 3;
  p.script.ActiveRun = &run;
  std::vector<std::uint64_t> prompts;
  auto prompt = [&] {
    prompts.push_back(m.peer().Now() + 1000);
    m.peer().SendAt(prompts.back(), "> ");
  };
  prompt();
  m.peer().onBytes = [&](std::string_view bytes) {
    if (bytes.find('\r') != std::string_view::npos && prompts.size() < 3) prompt();
  };
  Type("tup.txt\r");
  SendMenu(p);
  m.peer().onBytes = nullptr;
  EXPECT_EQ(Sent(), "one\rtwo\rthree\r");
  const auto firsts = m.peer().sent;
  std::vector<std::uint64_t> lineStarts;
  for (std::size_t i = 0; i < firsts.size(); ++i)
    if (i == 0 || firsts[i - 1].byte == '\r') lineStarts.push_back(firsts[i].ms);
  ASSERT_EQ(lineStarts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_GE(lineStarts[i], prompts[i] + 300) << "line " << i + 1;
  EXPECT_FALSE(p.flags.TimeoutFlag);

  // No prompt at all: the wait gives up after TIMEOUT's seconds and the upload fails.
  p.script.WaitTimeout = 5;
  m.peer().sent.clear();
  Type("tup.txt\r");
  SendMenu(p);
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_TRUE(m.ScreenHas("The prompt \"> \" did not come")) << m.Screen();
  p.script.ActiveRun = nullptr;
}

TEST_F(TransferMenusTest, XmodemNeedsEightBitWords) {
  CommSettings(p, '1');  // 300 baud, 7 data bits
  dir.Write("out.bin", "data");
  ReceiverPeer peer(m.peer(), 'C');
  Type("Cout.bin\r ");
  SendMenu(p);
  EXPECT_TRUE(m.ScreenHas("Must have an 8 bit word size to use Xmodem file transfer."));
  EXPECT_TRUE(m.ScreenHas("Any key to continue"));
  EXPECT_FALSE(m.machine().keyboard.Available()) << "the key was taken";
  EXPECT_TRUE(peer.Packets().empty());

  // The refused receive makes no file, and one already there keeps what it holds.
  dir.Write("keep.bin", "fourteen bytes");
  for (const char* keys : {"Cin.bin\r ", "xkeep.bin\r "}) {
    SCOPED_TRACE(keys);
    Type(keys);
    ReceiveMenu(p);
    EXPECT_TRUE(m.ScreenHas("Must have an 8 bit word size to use Xmodem file transfer."));
    EXPECT_FALSE(m.machine().keyboard.Available());
    EXPECT_FALSE(p.files.SaveFile.IsOpen());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "in.bin"));
  EXPECT_EQ(dir.Read("keep.bin"), "fourteen bytes");
  EXPECT_EQ(Sent(), "");
}

TEST_F(TransferMenusTest, HostModeAsksNothingAndWaitsForNoKey) {
  dir.Write("out.bin", "data");
  p.flags.HostModeActive = true;
  // In host mode the type and the file name come from these two fields and not from the keyboard,
  // where nothing is queued.
  p.shared.TransferType = 'X';
  p.console.AnswerLine = "out.bin";
  {
    // The peer lives only for the first send. The second is refused for its word size before it
    // would need a receiver.
    ReceiverPeer peer(m.peer(), 0x15);
    SendMenu(p);
    EXPECT_EQ(peer.Data(), Padded("data", '\0'));
  }
  CommSettings(p, '1');
  SendMenu(p);
  EXPECT_TRUE(m.ScreenHas("Must have an 8 bit word size"));
  EXPECT_FALSE(m.ScreenHas("Any key to continue"));
}

TEST_F(TransferMenusTest, ReceiveOfTheOtherTypesLeavesAnEmptyOpenFile) {
  for (const char* keys : {"Iin.bin\r", "qin.bin\r"}) {
    SCOPED_TRACE(keys);
    InTempDir here;
    XmodemMachine mm;
    mm.machine().keyboard.PushText(keys);
    ReceiveMenu(mm.program());
    EXPECT_TRUE(mm.program().files.SaveFile.IsOpen());
    EXPECT_EQ(here.Read("in.bin"), "");
    mm.machine().ServiceIo();
    EXPECT_EQ(mm.peer().SentBytes(), "");
  }
  // Nothing is received, so a file of that name keeps what it holds.
  dir.Write("keep.bin", "fourteen bytes");
  Type("qkeep.bin\r");
  ReceiveMenu(p);
  EXPECT_FALSE(p.files.SaveFile.IsOpen());
  EXPECT_EQ(dir.Read("keep.bin"), "fourteen bytes");
}

TEST_F(TransferMenusTest, ReceiveWithAnEmptyNameLeavesTheSaveFileAlone) {
  OpenSaveFile(p, "capture.txt");
  ASSERT_TRUE(p.flags.CaptureOn);
  // A name of blanks counts as empty. The menu then gives up before it touches the capture in
  // progress, whereas a real receive closes it first.
  Type("C  \r");
  ReceiveMenu(p);
  EXPECT_TRUE(p.flags.CaptureOn);
  EXPECT_TRUE(p.flags.SaveFileOpen);
  EXPECT_TRUE(p.files.SaveFile.IsOpen());
  EXPECT_EQ(Sent(), "");
}

TEST_F(TransferMenusTest, XmodemReceiveClosesTheSaveFileAndRunsInTheLowerWindow) {
  OpenSaveFile(p, "capture.txt");
  const std::string data = BinaryData(300);
  SenderPeer peer(m.peer(), data);
  // A key typed during the transfer would go to the poll: this one comes after it.
  peer.onFinished = [&] { Type(" "); };
  Type("c  in.bin\r");
  ReceiveMenu(p);
  m.machine().ServiceIo();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(dir.Read("in.bin"), Padded(data, 0x1A));
  EXPECT_FALSE(p.flags.CaptureOn);
  EXPECT_FALSE(p.flags.SaveFileOpen);
  EXPECT_FALSE(p.files.SaveFile.IsOpen());
  EXPECT_TRUE(
      m.ScreenHas("Ascii : c\n         More: (K)-Xmodem 1K, (B)-Ymodem batch, (Z)-Zmodem\n"
                  "Enter file name :   in.bin\n"))
      << m.Screen();
  EXPECT_EQ(ui::ScreenRow(m.machine().memory, 16).substr(0, 26), "*** Holding for start *** ");
  EXPECT_FALSE(m.machine().keyboard.Available()) << "Any key took the last key";
  const pc::Crt& crt = p.pc.crt;
  EXPECT_EQ(crt.WindowTop(), 1);
  EXPECT_EQ(crt.WindowRight(), 80);
}

TEST_F(TransferMenusTest, AFileThatCannotBeCreated) {
  Type("Cno/such/dir/in.bin\r ");
  ReceiveMenu(p);
  EXPECT_TRUE(m.ScreenHas("Cannot create no/such/dir/in.bin"));
  // A failed create is reported in TimeoutFlag as well as on the screen, and the remote hears
  // nothing.
  EXPECT_TRUE(p.flags.TimeoutFlag);
  EXPECT_FALSE(p.files.SaveFile.IsOpen());
  EXPECT_EQ(Sent(), "");
}

// A command file drives both menus: a receive, then an inline ASCII send whose WAIT gives up
// (the remote says nothing), so that the run skips to its |EOF line, and the command file
// goes on after it.
TEST_F(TransferMenusTest, FromACommandFile) {
  const std::string data = BinaryData(200);
  SenderPeer peer(m.peer(), data);
  // Each line holds what a user would type: R and S open the menus, the next letter is the type
  // and the rest is the file name. IUMPX belongs to the inline text, so if the skip stopped before
  // |EOF it would reach the main menu as a command.
  dir.Write("run.cmd",
            "RCin.bin\r\n"
            "SI\r\n"
            "|WAIT login:\r\n"
            "IUMPX\r\n"
            "|EOF\r\n"
            "V\r\n");
  Text line = "run.cmd";
  OpenCommandFile(p, false, line);
  ASSERT_TRUE(p.flags.CommandFileActive);
  try {
    // The guard ends the loop after 20 rounds if the command file never finishes, so the test
    // fails rather than hangs.
    for (int guard = 0; guard < 20 && p.flags.CommandFileActive; ++guard)
      MenuCycle(p);
  } catch (const pc::Stalled&) {
    // the menu waits at the keyboard once the command file has ended
  }
  EXPECT_FALSE(p.flags.CommandFileActive);
  m.machine().ServiceIo();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(dir.Read("in.bin"), Padded(data, 0x1A));
  EXPECT_TRUE(p.flags.ViewFlag) << "the V after |EOF was taken";
  EXPECT_FALSE(m.machine().keyboard.Available());
}

TEST_F(TransferMenusTest, AsciiReceive) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::string>> arrivals;  // ms after the start
    std::string captured;
    std::uint64_t endsAfterMs;  // at most, after the last arrival
    bool timedOut;
  };
  // The first character may take up to 30 seconds. After that, about 8 seconds of silence end the
  // capture, so the 7-second gaps do not. In the second case the text comes at 31.5 seconds, after
  // the wait is over, and must not be captured.
  const Case cases[] = {
      {"the first character after 20 seconds",
       {{20'000, "hello "}, {27'000, "world"}, {34'000, "\r\n"}},
       "hello world\r\n",
       8'000,
       false},
      {"nothing for 30 seconds", {{31'500, "late"}}, "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir here;
    XmodemMachine mm;
    Program& pp = mm.program();
    const std::uint64_t start = mm.Now();
    for (const auto& [at, text] : c.arrivals)
      mm.peer().SendAt(start + at, text);
    mm.machine().keyboard.PushText("Ycap.txt\r");
    // The timeout ends at a prompt. Its key is held back until then, because the keyboard is also
    // read during the capture.
    TypeWhenShown(mm, "Any key to continue", " ");
    ReceiveMenu(pp);
    const std::uint64_t took = mm.Now() - start;
    EXPECT_TRUE(pp.flags.CaptureOn);
    EXPECT_TRUE(pp.flags.SaveFileOpen);
    if (c.timedOut) {
      EXPECT_TRUE(
          mm.ScreenHas("Receive timed out waiting for first character.\n"
                       "Any key to continue"));
      EXPECT_GE(took, 30'000u);
      EXPECT_LE(took, 32'000u);
    } else {
      const std::uint64_t last = c.arrivals.back().first;
      // The last text comes at 34,000 ms and 8,000 ms of silence follow, so the end is expected at
      // 42,000 ms, give or take a second.
      EXPECT_GE(took, last + c.endsAfterMs - 1'000);
      EXPECT_LE(took, last + c.endsAfterMs + 1'000);
    }
    // The capture stays on after the menu returns, even after a timeout, so the file is closed
    // here before it is read.
    CloseSaveFile(pp);
    EXPECT_EQ(here.Read("cap.txt"), c.captured);
  }
}

// The quiet time is counted in whole seconds of the time of day from the second of the last
// character, and looked at before each fetch: after a character on the first second, one
// that comes on the eighth is still taken, one on the ninth is not (the receive has ended).
TEST_F(TransferMenusTest, AsciiReceiveEndsAfterEightQuietSeconds) {
  struct Case {
    std::uint64_t gapMs;
    const char* captured;
  };
  for (const Case& c : {Case{7'000, "ab"}, Case{8'000, "a"}}) {
    SCOPED_TRACE(c.gapMs);
    InTempDir here;
    XmodemMachine mm;
    const std::uint64_t start = mm.Now();
    ASSERT_EQ(start % 1000, 0u) << "the clock starts on a whole second";
    mm.peer().SendAt(start + 1'000, "a");
    mm.peer().SendAt(start + 1'000 + c.gapMs, "b");
    mm.machine().keyboard.PushText("Ycap.txt\r");
    ReceiveMenu(mm.program());
    CloseSaveFile(mm.program());
    EXPECT_EQ(here.Read("cap.txt"), c.captured);
  }
}

TEST_F(TransferMenusTest, AsciiReceiveAbort) {
  const std::uint64_t start = m.Now();
  m.peer().SendAt(start + 1'000, "abc");
  m.peer().SendAt(start + 3'000, "def");
  Type("Ycap.txt\r");
  bool pressed = false;
  m.peer().onTick = [&] {
    // The tick comes again and again, and pressed limits it to one Ctrl-A. The key falls between
    // the two texts, so "abc" is kept and "def" comes too late.
    if (m.Now() >= start + 2'000 && !pressed) {
      pressed = true;
      m.machine().keyboard.PushText("\x01");
    }
  };
  ReceiveMenu(p);
  // The handler refers to locals of this test, while the machine belongs to the fixture and
  // outlives them.
  m.peer().onTick = nullptr;
  EXPECT_LT(m.Now(), start + 3'000);
  CloseSaveFile(p);
  EXPECT_EQ(dir.Read("cap.txt"), "abc");
}

}  // namespace
}  // namespace quorvel
