// The script's waits, time-outs and pacing on the virtual clock: WAIT, REPEAT WAIT, ON
// TIMEOUT, CASE, GET, IDLE, DELAY, PACE and CHRPACE against a remote that sends on time.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script_machine.h"

namespace quorvel {
namespace {

using testing::ScriptMachine;

// One row of a table that ExpectWaits runs: what the remote sends and when, the script, and what
// must come of it, in bytes sent and in time on the virtual clock.
struct WaitCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::string>> remote;  // ms after the start, bytes
  std::string script;
  std::string sent;
  // Both ends are included, so equal numbers demand an exact time. A wider window leaves room for
  // time-outs, which may be noticed up to a second late.
  std::uint64_t endsFrom, endsBy;  // the run's end, in ms after the start
};

void ExpectWaits(const std::vector<WaitCase>& cases) {
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    for (const auto& [at, bytes] : c.remote)
      s.RemoteSends(at, bytes);
    EXPECT_EQ(s.RunFile(c.script), c.sent);
    EXPECT_GE(s.Elapsed(), c.endsFrom);
    EXPECT_LE(s.Elapsed(), c.endsBy);
    // A wait that times out with nothing to handle it says so; nothing else is said.
    for (const std::string& message : s.messages)
      EXPECT_TRUE(message.starts_with("Time-out waiting for ")) << message;
  }
}

std::vector<std::pair<std::uint64_t, std::string>> DotEvery3sThenOk() {
  std::vector<std::pair<std::uint64_t, std::string>> remote;
  // Ten dots at 3, 6 and so on to 30 seconds, then "ok" at 31. No gap reaches the 5 seconds of the
  // row that uses this, though the whole wait is far longer.
  for (std::uint64_t at = 3'000; at <= 30'000; at += 3'000)
    remote.push_back({at, "."});
  remote.push_back({31'000, "ok"});
  return remote;
}

TEST(ScriptWait, PromptsAndTimeouts) {
  // Received text restarts the time-out: LOGIN: at 1 second with TIMEOUT 5 ends the run from 6
  // seconds on. CR and LF are passed over in matching, so "log", CR LF, "in:" is still login:.
  // Without a handler a time-out ends the run and sends nothing more; with one, the run goes on at
  // the label.
  ExpectWaits({
      {"a prompt split by CR LF",
       {{1'000, "log\r\nin:"}},
       "|WAIT login:\nuser\n",
       "user\r\n\r\n",
       1'000,
       1'100},
      {"a prompt split across reads",
       {{1'000, "logi"}, {2'000, "n:"}},
       "|WAIT login:\nuser\n",
       "user\r\n\r\n",
       2'000,
       2'100},
      {"text before the wait still in the ring counts",
       {{0, "ok"}},
       "|DELAY 2\n|WAIT ok\nA\n",
       "A\r\n\r\n",
       2'000,
       2'100},
      {"lower case does not match upper",
       {{1'000, "LOGIN:"}},
       "|TIMEOUT 5\n|WAIT login:\nA\n",
       "",
       6'000,
       7'000},
      {"a slow remote never times out a wait", DotEvery3sThenOk(), "|TIMEOUT 5\n|WAIT ok\nA\n",
       "A\r\n\r\n", 31'000, 31'100},
      {"a silent remote does", {}, "|TIMEOUT 5\n|WAIT ok\nA\n", "", 5'000, 6'000},
      {"TIMEOUT 0 gives up within a second", {}, "|TIMEOUT 0\n|WAIT ok\nA\n", "", 0, 1'000},
      {"trailing blanks of the text count",
       {{1'000, "ok"}},
       "|TIMEOUT 2\n|WAIT ok \nA\n",
       "",
       3'000,
       4'000},
      {"ON TIMEOUT continues at its label",
       {},
       "|TIMEOUT 2\n|ON TIMEOUT H\n|WAIT x\nA\n|LABEL H\nB\n",
       "B\r\n\r\n",
       2'000,
       3'000},
      {"the handler stays armed",
       {},
       "|TIMEOUT 1\n|ON TIMEOUT H\n|LABEL H\n|LOOP C1 TO 3 W\n|EXIT\n|LABEL W\n|WAIT x\n",
       "",
       2'000,
       6'000},
      {"ON TIMEOUT alone disarms",
       {},
       "|ON TIMEOUT H\n|ON TIMEOUT\n|TIMEOUT 1\n|WAIT x\nA\n",
       "",
       1'000,
       2'000},
      {"WAIT alone waits for nothing", {}, "|WAIT\nA\n", "A\r\n\r\n", 0, 0},
  });
}

TEST(ScriptWait, PacingAndPauses) {
  // PACE 2 pauses 200 ms, and 600 ms are three pauses: before A, before B and before the empty
  // line sent at the end of the file. IDLE counts from the last byte, at 1 second, so two quiet
  // seconds end at 3 or later.
  ExpectWaits({
      {"DELAY", {}, "|DELAY 3\nA\n", "A\r\n\r\n", 3'000, 3'000},
      {"PACE pauses before each line", {}, "|PACE 2\nA\nB\n", "A\r\nB\r\n\r\n", 600, 600},
      {"a negative PACE is none", {}, "|PACE -1\nA\n", "A\r\n\r\n", 0, 0},
      {"IDLE waits for two to three quiet seconds",
       {{500, "x"}, {1'000, "y"}},
       "|IDLE 2\nA\n",
       "A\r\n\r\n",
       3'000,
       4'000},
  });
}

TEST(ScriptWait, ChrPaceStaysForLaterSends) {
  ScriptMachine s;
  s.RunFile("|CHRPACE 50\nAB\n");
  // The pause comes before each character, the first one included.
  EXPECT_EQ(s.SentAt("A"), 50);
  EXPECT_EQ(s.SentAt("B"), 100);
  // The pace is kept in the serial settings and is still there after the run that set it.
  EXPECT_EQ(s.p.serial.SendPace, 50);
}

// A remote that prompts with "> " a second after each line it receives, and once at the start.
void PromptAfterEachLine(ScriptMachine& s) {
  s.RemoteSends(1'000, "> ");
  // The callback holds a reference to s and runs during the script, so s must live as long as the
  // peer can call it.
  s.m.peer().onBytes = [&s](std::string_view bytes) {
    if (bytes.find('\n') != std::string_view::npos) s.RemoteSends(1'000, "> ");
  };
}

TEST(ScriptWait, RepeatWaitPacesEachLineByItsPrompt) {
  ScriptMachine s;
  PromptAfterEachLine(s);
  // The blank after > belongs to the prompt. SEND waits for it just as data lines do, and the lone
  // { switches the waiting off before the file ends.
  EXPECT_EQ(s.RunFile("|REPEAT WAIT > \nA\n|SEND \"B\"\nC\n{\n"), "A\r\nB\r\nC\r\n\r\n");
  EXPECT_EQ(s.SentAt("A"), 1'000);
  EXPECT_GE(s.SentAt("B"), s.SentAt("A") + 1'000);
  EXPECT_GE(s.SentAt("C"), s.SentAt("B") + 1'000);
  // The last bytes sent are the line end after the file's end. Had the prompt still been on, they
  // would have gone out at least a second after C.
  EXPECT_EQ(static_cast<std::int64_t>(s.m.peer().sent.back().ms - s.start), s.SentAt("C"))
      << "the prompt is off for the last line";
}

TEST(ScriptWait, ATimeoutBeforeADataLineIsNoticedOneLineLater) {
  ScriptMachine s;
  // A goes out after its prompt did not come; the SEND line is still run (and waits and
  // sends again); only then does the run end.
  EXPECT_EQ(s.RunFile("|TIMEOUT 1\n{> \nA\n|SEND \"X\"\nB\n"), "A\r\nX\r\n");
}

// One Ctrl-A, wherever the run waits, ends the run: the line in hand is not sent, nor any
// after it. Keys typed before it in a pause go with it. A pause looks at the keyboard every
// tenth of a second; the waits at least at every whole second.
TEST(ScriptWait, TheOperatorsAbortEndsTheRun) {
  struct Case {
    const char* name;
    std::string script;
    std::uint64_t endsBefore = 3'500;  // ms after the start; the key comes at 2500
  };
  const std::vector<Case> cases = {
      {"WAIT", "|WAIT never\nA\n"},
      {"REPEAT WAIT before a data line", "{never\nA\nB\n"},
      {"GET", "|GET 5 %1\nA\n"},
      {"CASE", "|CASE\nnever=L\n|ENDCASE\nA\n|LABEL L\n"},
      {"IDLE", "|IDLE 100\nA\n"},
      {"DELAY", "|DELAY 100\nA\n", 2'600},
      {"PACE", "|PACE 1000\nA\n", 2'600},
      {"a loop of waits", "|TIMEOUT 1\n|ON TIMEOUT L\n|LABEL L\n|WAIT never\n|INC C1\n|GOTO L\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    bool pressed = false;
    s.onTick = [&] {
      if (!pressed && s.m.Now() >= s.start + 2'500) {
        pressed = true;
        s.m.machine().keyboard.PushText("x\x01");
      }
    };
    EXPECT_EQ(s.RunFile(c.script), "");
    EXPECT_GE(s.Elapsed(), 2'500u);
    EXPECT_LT(s.Elapsed(), c.endsBefore);
    EXPECT_FALSE(s.p.pc.crt.KeyPressed());
    EXPECT_FALSE(s.p.script.RunAborted);
  }
}

TEST(ScriptCase, ChoosesByTheTextThatComes) {
  // Each entry is a text, an equals sign and a label, and works with a bar, a blank or nothing in
  // front. The two incomplete entries must not disturb the others. When nothing matches in time,
  // the run goes on after ENDCASE instead of ending.
  const std::string script =
      "|TIMEOUT 3\n|CASE\n|CONNECT=ON\n BUSY=OFF\nnothing before=\n=X\n|ENDCASE\nNONE\n|EXIT\n"
      "|LABEL ON\nYES\n|EXIT\n|LABEL OFF\nNO\n|EXIT\n";
  // RING at 1 second matches no entry but restarts the 3 seconds, so NONE is sent from 4 seconds
  // on.
  ExpectWaits({
      {"CONNECT", {{1'000, "\r\nCONNECT 2400\r\n"}}, script, "YES\r\n", 1'000, 1'100},
      {"BUSY", {{1'000, "BU\r\nSY"}}, script, "NO\r\n", 1'000, 1'100},
      {"nothing until the time-out", {{1'000, "RING"}}, script, "NONE\r\n", 4'000, 5'000},
  });
}

TEST(ScriptCase, EighteenEntriesAreTooMany) {
  ScriptMachine s;
  std::string script = "|CASE\n";
  // The texts T0 to T17 all differ, so it is their number alone that raises the message.
  for (int i = 0; i < 18; ++i) {
    script += 'T';
    script += std::to_string(i);
    script += "=L\n";
  }
  EXPECT_EQ(s.RunFile(script + "|ENDCASE\nA\n"), "");
  EXPECT_EQ(s.messages, std::vector<std::string>{"MAX number of CASE string exceeded."});
}

TEST(ScriptGet, StoresWhatComes) {
  struct Case {
    const char* name;
    std::string remote;
    const char* command;
    int variable;
    std::string stored;
  };
  const std::string long300(300, 'z');
  // GET 3 passes over the CR and the LF, stores A, B and C, and does not wait for a line end. GET
  // L stops at the line end, or at 255 characters if none has come by then.
  const Case cases[] = {
      {"a count, line ends not stored", "A\rB\nCD", "|GET 3 %1", 1, "ABC"},
      {"a line", "hello\r\nworld", "|GET L %2", 2, "hello"},
      {"a long line ends after 255", long300 + "\r\n", "|GET L %3", 3, std::string(255, 'z')},
      {"a count of 0 with nothing there", "", "|GET 0 %4", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptMachine s;
    // The old value shows that GET really stores: a count of 0 must replace it with an empty text.
    s.p.shared.TextVariables[static_cast<std::size_t>(c.variable)] = "old";
    s.RemoteSends(0, c.remote);
    s.RunFile(std::string("|TIMEOUT 2\n") + c.command + "\n|EXIT\n");
    EXPECT_EQ(s.p.shared.TextVariables[static_cast<std::size_t>(c.variable)].Str(), c.stored);
  }
}

}  // namespace
}  // namespace quorvel
