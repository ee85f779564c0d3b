// Host mode on the fake machine: a scripted modem and caller on COM1, the virtual clock, the
// user file and the log in a private directory.
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "app/host_log.h"
#include "app/system.h"
#include "host/caller_files.h"
#include "host/host_mode.h"
#include "host/user_file.h"
#include "serial/comm_settings.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/test_machine.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::TestMachine;
using testing::TestMachineOptions;

// The null pointer lets crypt_gensalt_rn draw its own random salt, so two calls give different
// hashes and tests cannot compare against a fixed one. The result of crypt_r lies inside data;
// returning it as a std::string copies it before data goes away.
std::string Hash(const char* prefix, const char* password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_TRUE(crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt));
  crypt_data data{};
  return crypt_r(password, salt, &data);
}

TEST(UserFile, LinesAndAnswers) {
  const std::string yescrypt = "ann," + Hash("$y$", "open sesame");
  const std::string sha512 = "cy," + Hash("$6$", "pa,ss");
  const std::string long80 = "long," + std::string(75, 'p');
  const std::string emptyPassword = "nil," + Hash("$y$", "");
  struct Case {
    std::string line;
    std::string answer;
    bool accepted;
  };
  const Case cases[] = {
      {"bob,secret", "bob,secret", true},
      {"bob,secret", "BOB,secret", false},
      {"bob,secret", "bob,secret ", false},
      {"bob,secret", "bob, secret", false},
      {"bob,secret", "bob,secre", false},
      {"bob,secret", std::string("bob,secret\0", 11), false},
      {"bob,secret ", "bob,secret ", true},  // a blank that is part of the line
      {"", "bob,secret", false},
      // A line over 80 characters counts by its first 80; so does an answer.
      {long80 + "tail", long80, true},
      {long80, long80 + "typed on", true},
      {yescrypt, "ann,open sesame", true},
      {yescrypt, "ann,open sesam", false},
      {yescrypt, "Ann,open sesame", false},
      {yescrypt, "ann", false},
      {yescrypt, std::string("ann,open sesame\0x", 17), false},  // crypt(3) stops at a NUL
      {yescrypt, yescrypt, false},                               // the hash itself is no password
      {sha512, "cy,pa,ss", true},  // the password is everything after the first comma
      {sha512, "cy,pa", false},
      {emptyPassword, "nil,", true},
      {emptyPassword, "nil", false},                 // a name alone is no answer to a hash line
      {"dee,$1$oldstyle", "dee,$1$oldstyle", true},  // not a hash this file knows: plain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " / " + c.answer);
    EXPECT_EQ(UserLineAccepts(c.line, c.answer), c.accepted);
  }
  EXPECT_GT(sha512.size(), kUserLineLength) << "a hash line is not cut at 80";
  // The file is a text: it ends at Ctrl-Z.
  EXPECT_TRUE(UserFileTextAccepts("bob,secret\r\n\x1a\r\neve,after\r\n", "bob,secret"));
  EXPECT_FALSE(UserFileTextAccepts("bob,secret\r\n\x1a\r\neve,after\r\n", "eve,after"));
}

// A line made here must be accepted by UserLineAccepts and must not contain the password in clear.
// Refused are an empty name or password, a comma in the name, which would end the name early, a
// control character and a line that would be too long.
TEST(UserFile, MakeUserLineHashesAndRefuses) {
  std::string line, error;
  ASSERT_TRUE(MakeUserLine("eve", "s3cret pw", line, error)) << error;
  EXPECT_TRUE(line.starts_with("eve,$y$")) << line;
  EXPECT_EQ(line.find("s3cret"), std::string::npos);
  EXPECT_TRUE(UserLineAccepts(line, "eve,s3cret pw"));
  EXPECT_FALSE(UserLineAccepts(line, "eve,s3cret"));
  const std::string tooLong(77, 'x');  // with "eve," 81 characters
  for (auto [name, password] : {std::pair<std::string, std::string>{"", "pw"},
                                {"a,b", "pw"},
                                {"eve", ""},
                                {"eve", "tab\t"},
                                {"eve", tooLong}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MakeUserLine(name, password, line, error));
    EXPECT_FALSE(error.empty());
  }
}

// The whole message must match, case and trailing blanks included. The answer is a setting
// character, or the number 0 when the speed stays as it is; 0 is not the character '0', which is
// itself a setting.
TEST(HostMode, ConnectMessageChoosesTheSpeed) {
  EXPECT_EQ(ConnectSetting("CONNECT"), '1');
  EXPECT_EQ(ConnectSetting("CONNECT 2400"), '4');
  for (const char* other : {"CONNECT 1200", "CONNECT 9600", "connect 2400", "CONNECT 2400 ", ""})
    EXPECT_EQ(ConnectSetting(other), 0) << other;
}

// Times are minutes since midnight, and the ending time counts as reached when it lies between the
// last look and this one, both included. With 1439 (23:59) and 1 (00:01) the span runs over
// midnight: 0 lies in it, 2 does not.
TEST(HostMode, EndingTimeIsReachedAlsoWhenAWaitPassesOverIt) {
  struct Case {
    int last, now, ending;
    bool reached;
  };
  const Case cases[] = {
      {600, 600, 600, true},   // the wait began and ended in the ending minute
      {599, 600, 600, true},   // the minute came
      {599, 601, 600, true},   // a 61-second wait passed over it
      {598, 599, 600, false},  // not yet
      {601, 602, 600, false},  // host mode started after it: tomorrow
      {1439, 1, 0, true},      // over midnight
      {1439, 1, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EndingTimeReached(c.last, c.now, c.ending), c.reached)
        << c.last << " " << c.now << " " << c.ending;
}

// The modem and the caller: each step waits until the program has sent its text (after what
// earlier steps waited for), then answers and does what it says.
class Caller {
 public:
  struct Step {
    std::string after;
    std::string reply;
    std::function<void()> then = {};
  };

  Caller(TestMachine& t, std::vector<Step> steps) : steps_(std::move(steps)) {
    t.com1().OnSent([this](link::ScriptedLink& line, std::string_view sent) {
      if (alsoOnSent) alsoOnSent(line, sent);
      heard_ += sent;
      while (next_ < steps_.size()) {
        const std::size_t at = heard_.find(steps_[next_].after, from_);
        if (at == std::string::npos) break;
        from_ = at + steps_[next_].after.size();
        const Step& step = steps_[next_++];
        if (!step.reply.empty()) line.Queue(step.reply);
        if (step.then) step.then();
      }
    });
  }
  const std::string& Heard() const { return heard_; }
  std::size_t StepsDone() const { return next_; }
  // A peer of its own for every chunk, beside the steps (a sender that answers each NAK).
  std::function<void(link::ScriptedLink&, std::string_view)> alsoOnSent;

 private:
  std::vector<Step> steps_;
  std::string heard_;
  std::size_t from_ = 0;
  std::size_t next_ = 0;
};

// Continues one character after each match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class HostModeTest : public ::testing::Test {
 protected:
  explicit HostModeTest(TestMachineOptions options = {}) : t(options) {
    p.startup.Comspec = "/bin/sh";
    CommSettings(p, '0');
    // Drops whatever the set-up put on the line, so that later checks see host mode's output
    // alone.
    t.com1().TakeSent();
    // One account has a plain password and the other a hash, so log-ins can try both kinds of
    // line.
    dir.Write("QUORVEL.USR", "bob,secret\r\nann," + Hash("$y$", "open sesame") + "\r\n");
    dir.Write("NOTES.TXT", "hello notes\r\n\x1a");
  }
  // Every row ends with a newline, so a text that wraps onto the next row is not found by a single
  // search.
  std::string ScreenText() {
    std::string all;
    for (int row = 1; row <= 25; ++row)
      all += t.Row(row) + "\n";
    return all;
  }
  // SetModemLines takes the complete set of lines, so CTS and DSR are switched on again here while
  // carrier detect changes.
  void Carrier(bool on) {
    pc::ModemLines lines;
    lines.cts = lines.dsr = true;
    lines.dcd = on;
    t.com1().SetModemLines(lines);
  }
  // The modem's answer to the set-up line when a caller rings at once and connects.
  Caller::Step Rings(const std::string& connect = "CONNECT 2400") {
    // The reply holds the modem's echo of the command, OK, RING and the connect message. Because
    // it waits for the set-up line, which is sent again before the next call, a script can use
    // this step once per caller.
    return {"ATV1 X1 S0=1\r\n", "ATV1 X1 S0=1\r\r\nOK\r\n\r\nRING\r\n\r\n" + connect + "\r\n\r",
            [this] { Carrier(true); }};
  }
  Caller::Step HangsUpAfter(const std::string& text) {
    // A lost call shows in two ways, the modem's message and the carrier line, and this step gives
    // both.
    return {text, "\r\nNO CARRIER\r\n", [this] { Carrier(false); }};
  }
  // Waiting for the next call: the operator aborts host mode.
  Caller::Step OperatorAbortsAtNextWait() {
    // Scripts end with this step because host mode goes back to waiting after a call; the key
    // makes HostMode return to the test.
    return {"ATV1 X1 S0=1\r\n", "", [this] { t.Type("\x01"); }};
  }
  // MissingLogLines gives an empty string when nothing is missing. An expected line ends in *
  // where the rest depends on the clock.
  void ExpectLogLines(const std::vector<std::string>& expected) {
    EXPECT_EQ(testing::MissingLogLines(dir.Read("host.log"), expected), "");
  }

  // Declared before the machine, so the directory exists before the machine is built and is still
  // there while it is destroyed.
  InTempDir dir;
  TestMachine t;
  Program& p = t.program();
};

TEST_F(HostModeTest, AWholeCall) {
  std::string screenAtBanner;
  pc::LineSettings callSettings;
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "bob,Secret\r"},
                       {"Enter username,password : ", "bob,secret\r"},
                       {"QUORVEL Host mode version 2.4B2\r\n", "",
                        [&] {
                          screenAtBanner = ScreenText();
                          callSettings = t.com1().Settings();
                        }},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "t\r"},
                       {"Enter file name : ", "notes.txt\r"},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "u\r"},
                       {"Enter file name : ", "quorvel.usr\r"},
                       {"Enter type of transfer : ", "c\r"},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "d\r"},
                       {"Enter file name : ", "missing.txt\r"},
                       {"Enter type of transfer : ", "\r"},
                       {"Enter your choice : ", "m\r"},
                       {"Enter message : ", "hi operator\r"},
                       {"Enter your choice : ", "q\r"},
                       {"Enter your choice : ", "l\r"},
                       OperatorAbortsAtNextWait(),
                   });
  t.Type("host.log\r");
  HostMode(p);
  const std::string& heard = caller.Heard();
  EXPECT_EQ(caller.StepsDone(), 20u) << heard;
  EXPECT_FALSE(p.flags.HostModeActive);
  EXPECT_FALSE(p.flags.HostLogOpen);
  EXPECT_EQ(callSettings, (pc::LineSettings{2400, 8, 'N', 1})) << "CONNECT 2400 switched";
  EXPECT_EQ(t.com1().Settings(), (pc::LineSettings{1200, 8, 'N', 1})) << "waiting again";

  EXPECT_EQ(Count(heard, "Enter username,password : "), 2u);
  EXPECT_EQ(heard.find("Invalid username"), std::string::npos);
  EXPECT_NE(heard.find("\r\n\nQUORVEL Host mode version 2.4B2\r\n\r\n"), std::string::npos);
  EXPECT_NE(heard.find("Enter file name : notes.txt\r\nhello notes\r\r\n"), std::string::npos)
      << "TYPE went to the caller";
  EXPECT_NE(heard.find("File quorvel.usr already exists; it is not replaced.\r\n"),
            std::string::npos);
  EXPECT_EQ(heard.find("READY TO UPLOAD"), std::string::npos);
  // The further types on a line of their own, under the line callers know.
  EXPECT_NE(heard.find("(C)-XMODEM CRC (X)-XMODEM (Y)-ASCII \r\n(K)-XMODEM-1K (B)-YMODEM BATCH "
                       "(Z)-ZMODEM \r\nEnter type of transfer : "),
            std::string::npos);
  EXPECT_NE(heard.find("(Z)-ZMODEM (T)-TEXT \r\nEnter type of transfer : "), std::string::npos)
      << "a download may also be a text";
  EXPECT_NE(heard.find("Filemissing.txt not found\r\n"), std::string::npos);
  EXPECT_EQ(heard.find("READY TO DOWNLOAD"), std::string::npos);
  EXPECT_NE(heard.find("Enter message : hi operator\r\n"), std::string::npos) << "echoed";
  EXPECT_NE(heard.find("\r\n\nNot a valid command.\r\n"), std::string::npos);
  EXPECT_NE(heard.find("Logged off.\r\n"), std::string::npos);
  EXPECT_EQ(heard.find("secret"), std::string::npos) << "the password is not echoed";
  EXPECT_EQ(heard.find("Secret"), std::string::npos);
  EXPECT_TRUE(dir.Read("QUORVEL.USR").starts_with("bob,secret\r\n")) << "not replaced";

  EXPECT_NE(screenAtBanner.find("CONNECT 2400"), std::string::npos) << screenAtBanner;
  EXPECT_EQ(screenAtBanner.find("ecret"), std::string::npos) << screenAtBanner;
  EXPECT_NE(ScreenText().find("hi operator"), std::string::npos) << ScreenText();

  ExpectLogLines({"ATV1 X1 S0=1", "Start date and time -- 12/22/26 10:*",
                  "Enter username,password : bob", "Enter username,password : bob",
                  "QUORVEL Host mode version 2.4B2", "Files menu.", "Enter message : hi operator",
                  "Not a valid command.", "Logged off.", "Ending date and time = 12/22/26 10:*",
                  "ATV1 X1 S0=1"});
  EXPECT_EQ(dir.Read("host.log").find("ecret"), std::string::npos);
}

TEST_F(HostModeTest, ThreeWrongLogInsAndTheNextCallerHangsUp) {
  // A blank line in the user file lets no empty answer in.
  dir.Write("QUORVEL.USR", "bob,secret\r\n\r\nann," + Hash("$y$", "open sesame") + "\r\n");
  std::vector<std::uint64_t> prompts;
  pc::LineSettings firstCall, bareConnect;
  Caller caller(
      t, {
             Rings("CONNECT 1200"),
             {"Enter username,password : ", "bob\r",
              [&] {
                prompts.push_back(t.clock().SteadyMs());
                firstCall = t.com1().Settings();
              }},
             {"Enter username,password : ", "\r", [&] { prompts.push_back(t.clock().SteadyMs()); }},
             {"Enter username,password : ", "ann,open sesame \r",
              [&] { prompts.push_back(t.clock().SteadyMs()); }},
             Rings("CONNECT"),
             {"Enter username,password : ", "\r\nNO CARRIER\r\n",
              [&] {
                bareConnect = t.com1().Settings();
                Carrier(false);
              }},
             OperatorAbortsAtNextWait(),
         });
  t.Type("host.log\r");
  HostMode(p);
  const std::string& heard = caller.Heard();
  EXPECT_EQ(caller.StepsDone(), 7u) << heard;
  EXPECT_EQ(Count(heard, "Invalid username,password pair.\r\nUser logged off.\r\n"), 1u);
  EXPECT_EQ(firstCall, (pc::LineSettings{1200, 8, 'N', 1})) << "CONNECT 1200 leaves 1200";
  EXPECT_EQ(bareConnect, (pc::LineSettings{300, 7, 'E', 2})) << "a bare CONNECT is 300 baud";
  EXPECT_EQ(heard.find("Host mode version"), std::string::npos);
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_GE(prompts[1] - prompts[0], 1000u) << "a second's pause after a failed attempt";
  EXPECT_LT(prompts[1] - prompts[0], 1500u);
  // An answer without a comma may be a password: the log holds a marker instead.
  ExpectLogLines({"Start date and time -- *", "Enter username,password : (answer without a comma)",
                  "Enter username,password : ", "Enter username,password : ann",
                  "Invalid username,password pair.", "User logged off.", "Start date and time -- *",
                  "Ending date and time = *"});
  EXPECT_EQ(dir.Read("host.log").find("sesame"), std::string::npos);
}

// The line is lost at the files menu. Exactly two menu prompts show that the program sent no
// further menu after the carrier dropped, and the repeated set-up line in the log shows that it
// went back to waiting.
TEST_F(HostModeTest, ACallerWhoHangsUpMidMenuEndsTheCall) {
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "bob,secret\r"},
                       {"Enter your choice : ", "f\r"},
                       HangsUpAfter("Enter your choice : "),
                       OperatorAbortsAtNextWait(),
                   });
  t.Type("host.log\r");
  HostMode(p);
  EXPECT_EQ(caller.StepsDone(), 5u) << caller.Heard();
  EXPECT_EQ(Count(caller.Heard(), "Enter your choice : "), 2u);
  ExpectLogLines(
      {"Start date and time -- *", "Files menu.", "Ending date and time = *", "ATV1 X1 S0=1"});
}

TEST_F(HostModeTest, WithExecuteOffECommandsAreNotValid) {
  p.settings.hostExecute = false;
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "bob,secret\r"},
                       {"Enter your choice : ", "e\r"},
                       {"Not a valid command.\r\n", ""},
                       {"Enter your choice : ", "l\r"},
                       OperatorAbortsAtNextWait(),
                   });
  t.Type("host.log\r");
  HostMode(p);
  EXPECT_EQ(caller.StepsDone(), 6u) << caller.Heard();
  EXPECT_EQ(caller.Heard().find("Enter DOS command line"), std::string::npos);
}

// The answer's waits on the whole-second clock: a read with a time-out of N seconds ends as
// the clock shows N + 1 seconds since it began, so the second connect line waits (10, 11] s
// when nothing comes, and the caller's Enter (30, 31] s; the waits after it start on a whole
// second and take just under their N + 1.
TEST_F(HostModeTest, TheAnswerWaitsForTheConnectLineAndTheCallersEnter) {
  struct Case {
    const char* name;
    std::string modem;  // after the set-up line
    double from, to;    // seconds from the set-up line to the first log-in prompt
  };
  const Case cases[] = {
      {"a connect at once, the caller silent", "RING\r\n\r\nCONNECT 2400\r\n", 30, 31},
      {"no connect line", "RING\r\n\r", 41, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine machine;
    Program& program = machine.program();
    program.startup.Comspec = "/bin/sh";
    std::uint64_t setUp = 0, prompt = 0;
    Caller caller(machine,
                  {{"ATV1 X1 S0=1\r\n", c.modem, [&] { setUp = machine.clock().SteadyMs(); }},
                   {"\r\nEnter username,password : ", "\r\nNO CARRIER\r\n",
                    [&] { prompt = machine.clock().SteadyMs(); }},
                   {"ATV1 X1 S0=1\r\n", "", [&] { machine.Type("\x01"); }}});
    machine.Type("\r");
    HostMode(program);
    ASSERT_EQ(caller.StepsDone(), 3u) << caller.Heard();
    // The modem's CR LF before NO CARRIER is an empty answer; its NO CARRIER ends the call,
    // also on a line without DCD.
    EXPECT_EQ(Count(caller.Heard(), "Enter username,password : "), 2u) << caller.Heard();
    const double seconds = static_cast<double>(prompt - setUp) / 1000;
    EXPECT_GT(seconds, c.from);
    EXPECT_LE(seconds, c.to + 0.1);  // the prompt's first bytes on the wire
  }
}

// A name is read as far as 80 characters: the 81st a caller types is not part of it. TYPE
// gets it as a name in the host's directory, which its command tail of 128 characters holds;
// a link to a name too long for the tail is refused, never typed as a name cut short.
TEST_F(HostModeTest, ANameHoldsEightyCharactersAndTypeGetsItWhole) {
  const std::string name = std::string(76, 'n') + ".txt";
  dir.Write(name, "eighty\r\n");
  std::filesystem::create_directory(dir.Path() / "sub");
  dir.Write("sub/" + std::string(120, 'd'), "deep\r\n");
  std::filesystem::create_symlink("sub/" + std::string(120, 'd'), dir.Path() / "deep.lnk");
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "bob,secret\r"},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "t\r"},
                       {"Enter file name : ", name + "x\r"},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "t\r"},
                       {"Enter file name : ", "deep.lnk\r"},
                       {"Enter your choice : ", "l\r"},
                       OperatorAbortsAtNextWait(),
                   });
  t.Type("\r");
  HostMode(p);
  const std::string& heard = caller.Heard();
  EXPECT_EQ(caller.StepsDone(), 10u) << heard;
  EXPECT_NE(heard.find("eighty\r\r\n"), std::string::npos) << heard;
  EXPECT_NE(heard.find("File deep.lnk is not available.\r\n"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("deep\r"), std::string::npos) << heard;
}

// The times around a call: ATZ is answered within 2 s (no longer once OK came); a download
// starts as the clock shows more than 5 s after "READY TO DOWNLOAD"; what follows a failed
// upload is dropped until the line has been quiet for 3 s; the hang-up holds DTR off for
// 1.16 s before the modem is reset. Each on the whole-second clock.
TEST_F(HostModeTest, TheWaitsAroundACall) {
  std::map<std::string, std::uint64_t> at;
  auto mark = [&](const char* what) { return [&, what] { at[what] = t.clock().SteadyMs(); }; };
  Caller::Step rings = Rings();
  rings.then = [&, connect = rings.then] {
    mark("set up")();
    connect();
  };
  bool sendingJunk = false;  // a sender of bad blocks, one for the start and for each NAK
  Caller caller(t, {
                       {"ATZ\r\n", "", mark("first ATZ")},
                       rings,
                       {"Enter username,password : ", "bob,secret\r"},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "d\r"},
                       {"Enter file name : ", "notes.txt\r"},
                       {"Enter type of transfer : ", "y\r"},
                       {"READY TO DOWNLOAD\r\n", "", mark("ready to download")},
                       {"hello notes", "", mark("download")},
                       {"Enter your choice : ", "f\r"},
                       {"Enter your choice : ", "u\r"},
                       {"Enter file name : ", "up.bin\r"},
                       {"Enter type of transfer : ", "c\r", [&] { sendingJunk = true; }},
                       {"FILE NOT RECEIVED\r\n", "", mark("not received")},
                       {"Enter your choice : ", "l\r"},
                       {"Logged off.\r\n", "", mark("logged off")},
                       {"ATZ\r\n", "ATZ\r\r\nOK\r\n", mark("second ATZ")},
                       {"ATV1 X1 S0=1\r\n", "",
                        [&] {
                          mark("set up again")();
                          t.Type("\x01");
                        }},
                   });
  caller.alsoOnSent = [&](link::ScriptedLink& line, std::string_view sent) {
    if (!sendingJunk) return;
    if (sent.find("FILE NOT RECEIVED") != std::string_view::npos) sendingJunk = false;
    if (!sendingJunk || sent.find_first_of("C\x15") == std::string_view::npos) return;
    std::string block(133, 'j');
    block[0] = '\x01';
    line.Queue(block);
    mark("last bad block")();
  };
  t.Type("\r");
  HostMode(p);
  ASSERT_EQ(caller.StepsDone(), 18u) << caller.Heard();
  auto seconds = [&](const char* from, const char* to) {
    return static_cast<double>(at[to] - at[from]) / 1000;
  };
  EXPECT_GT(seconds("first ATZ", "set up"), 1);
  EXPECT_LE(seconds("first ATZ", "set up"), 2 + 0.1);
  EXPECT_LT(seconds("second ATZ", "set up again"), 0.2);
  // The clock (whole seconds since the start, which was on one) reads 6 after 5 seconds.
  EXPECT_EQ(at["download"] / 1000 - at["ready to download"] / 1000, 6u);
  EXPECT_LE(seconds("ready to download", "download"), 6 + 0.1);
  EXPECT_GT(seconds("last bad block", "not received"), 2);
  EXPECT_LE(seconds("last bad block", "not received"), 3 + 0.1);
  EXPECT_GE(seconds("logged off", "second ATZ"), 1.16);
  EXPECT_LE(seconds("logged off", "second ATZ"), 1.16 + 0.2);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "up.bin"));
}

class HostModeLongWaitsTest : public HostModeTest {
 protected:
  HostModeLongWaitsTest() : HostModeTest(LongWaits()) {}
  static TestMachineOptions LongWaits() {
    TestMachineOptions options;
    options.stallLimitMs = 3'600'000;
    return options;
  }
};

// Guessing across calls: three calls without a log-in are free; each further one makes the
// host wait before it answers again, 10 s, then 20 s, doubling up to 5 minutes. A log-in
// ends the run.
TEST_F(HostModeLongWaitsTest, FailedCallsInARowSlowTheNextAnswer) {
  std::vector<std::uint64_t> setUps;  // when the modem is set to answer again
  std::vector<Caller::Step> steps;
  for (int call = 0; call < 9; ++call) {
    Caller::Step ring = Rings("CONNECT 1200");
    auto connect = ring.then;
    ring.then = [&, connect] {
      setUps.push_back(t.clock().SteadyMs());
      connect();
    };
    steps.push_back(ring);
    for (int attempt = 0; attempt < 3; ++attempt)
      steps.push_back({"Enter username,password : ", "bob,wrong\r"});
  }
  steps.push_back(Rings());
  steps.push_back({"Enter username,password : ", "bob,secret\r"});
  steps.push_back({"Enter your choice : ", "l\r"});
  steps.push_back({"ATV1 X1 S0=1\r\n", "", [&] {
                     setUps.push_back(t.clock().SteadyMs());
                     t.Type("\x01");
                   }});
  Caller caller(t, steps);
  t.Type("host.log\r");
  HostMode(p);
  ASSERT_EQ(setUps.size(), 10u) << caller.Heard();
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < setUps.size(); ++i)
    gaps.push_back(setUps[i] - setUps[i - 1]);
  // Calls 1 to 3 cost what a failed call costs; after the 4th, 10 s more; after the 5th, 20.
  EXPECT_LT(gaps[1], gaps[0] + 1000);
  EXPECT_LT(gaps[2], gaps[0] + 1000);
  EXPECT_GE(gaps[3], gaps[0] + 10'000);
  EXPECT_LT(gaps[3], gaps[0] + 11'000);
  EXPECT_GE(gaps[4], gaps[0] + 20'000);
  EXPECT_LT(gaps[4], gaps[0] + 21'000);
  ExpectLogLines({"Calls in a row without a log-in: 4; the next is answered in 10 seconds.",
                  "Calls in a row without a log-in: 5; the next is answered in 20 seconds.",
                  "Calls in a row without a log-in: 6; the next is answered in 40 seconds.",
                  "Calls in a row without a log-in: 8; the next is answered in 160 seconds.",
                  "Calls in a row without a log-in: 9; the next is answered in 300 seconds.",
                  "Logged off."});
  EXPECT_EQ(Count(dir.Read("host.log"), "Calls in a row"), 6u) << "none after the log-in";
}

TEST_F(HostModeLongWaitsTest, ACallerSilentForFiveMinutesEndsTheCall) {
  std::uint64_t loggedIn = 0, over = 0;
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "bob,secret\r",
                        [&] { loggedIn = t.clock().SteadyMs(); }},
                       {"ATV1 X1 S0=1\r\n", "",
                        [&] {
                          over = t.clock().SteadyMs();
                          t.Type("\x01");
                        }},
                   });
  t.Type("\r");  // no log
  HostMode(p);
  ASSERT_EQ(caller.StepsDone(), 3u) << caller.Heard();
  EXPECT_GE(over - loggedIn, 300'000u);
  EXPECT_LT(over - loggedIn, 340'000u);
  EXPECT_EQ(Count(caller.Heard(), "Enter your choice : "), 10u) << "a menu every 30 seconds";
}

// The waits for RING last a minute each (61 ticks of the whole-second clock): set up just
// after 10:00, host mode sees 10:03 at the end of the third.
TEST_F(HostModeLongWaitsTest, EndingTimeEndsHostModeWhileWaiting) {
  std::uint64_t setUp = 0;
  Caller caller(
      t, {{"ATV1 X1 S0=1\r\n", "ATV1 X1 S0=1\r\r\nOK\r\n", [&] { setUp = t.clock().SteadyMs(); }}});
  t.Type("host.log,10:03\r");
  HostMode(p);
  const std::uint64_t waited = t.clock().SteadyMs() - setUp;
  EXPECT_GT(waited, 3 * 61'000u - 1000);
  EXPECT_LE(waited, 3 * 61'000u);
  EXPECT_EQ(t.Row(1).substr(0, 47), "Time is 10:03  Ending time for HOST mode  10:03");
  EXPECT_FALSE(p.flags.HostModeActive);
  EXPECT_TRUE(dir.Read("host.log").starts_with("ATZ\r\nATV1 X1 S0=1\r\n"));
}

// The exact comparison of the sent text also proves that the modem never got its set-up line, so
// no call could be answered.
TEST_F(HostModeTest, WithoutTheUserFileHostModeDoesNotStart) {
  std::filesystem::remove(dir.Path() / "QUORVEL.USR");
  t.Type(" ");
  HostMode(p);
  EXPECT_FALSE(p.flags.HostModeActive);
  t.machine().ServiceIo();
  EXPECT_EQ(t.com1().TakeSent(), "FileQUORVEL.USR not found\r\n");
  EXPECT_NE(ScreenText().find("QUORVEL.USR file is required for HOST mode to run."),
            std::string::npos);
}

// A call has three log-in attempts and never a fourth: the third wrong answer ends it.
TEST_F(HostModeTest, ACallHasThreeLogInAttempts) {
  Caller caller(t, {
                       Rings(),
                       {"Enter username,password : ", "ann,wrong\r"},
                       {"Enter username,password : ", "bob,wrong\r"},
                       {"Enter username,password : ", "nobody,at all\r"},
                       OperatorAbortsAtNextWait(),
                   });
  t.Type("host.log\r");
  HostMode(p);
  const std::string& heard = caller.Heard();
  const std::size_t refused = heard.find("Invalid username,password pair.");
  ASSERT_NE(refused, std::string::npos) << heard;
  EXPECT_EQ(Count(heard.substr(0, refused), "Enter username,password : "), 3u) << heard;
  EXPECT_EQ(Count(heard, "Enter username,password : "), 3u) << heard;
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// Every name a caller gives, resolved inside the host's directory; a refused one says why.
TEST(CallerFiles, NamesResolveOnlyInsideTheHostsDirectory) {
  InTempDir dir;
  dir.Write("QUORVEL.USR", "bob,secret\r\n");
  dir.Write("NOTES.TXT", "notes");
  dir.Write("host.log", "");
  std::filesystem::create_directory(dir.Path() / "sub");
  dir.Write("sub/inner.txt", "inner");
  std::filesystem::create_symlink("/etc/passwd", dir.Path() / "out.lnk");
  std::filesystem::create_directory_symlink("/tmp", dir.Path() / "tmp.lnk");
  std::filesystem::create_symlink("NOTES.TXT", dir.Path() / "in.lnk");
  // A directory beside the host's whose name begins with the host's directory's name, and a
  // link that leads to nothing yet: a file made through it would land outside.
  const std::filesystem::path sibling = dir.Path().string() + "-beside";
  std::filesystem::create_directory(sibling);
  std::ofstream(sibling / "secret.txt") << "secret";
  std::filesystem::create_symlink(sibling / "secret.txt", dir.Path() / "beside.lnk");
  std::filesystem::create_symlink(sibling / "made-through-a-link.txt", dir.Path() / "dangling.lnk");
  ASSERT_EQ(mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
  TestMachine t;
  Program& p = t.program();
  p.host.SavedDirectory = dir.Path().string();
  ASSERT_EQ(p.pc.dos.Append("host.log", p.files.HostLog), pc::dos::kOk);
  p.flags.HostLogOpen = true;
  const std::string root = std::filesystem::canonical(dir.Path()).string();
  struct Case {
    const char* name;
    CallerFileUse use;
    const char* path;     // relative to the directory, when allowed
    const char* refusal;  // the start of the line for the caller, when refused
  };
  const Case cases[] = {
      {"notes.txt", CallerFileUse::kRead, "NOTES.TXT", nullptr},
      {"sub\\INNER.TXT", CallerFileUse::kRead, "sub/inner.txt", nullptr},
      {"in.lnk", CallerFileUse::kRead, "NOTES.TXT", nullptr},
      {"new.txt", CallerFileUse::kCreate, "new.txt", nullptr},
      {"sub/new.txt", CallerFileUse::kCreate, "sub/new.txt", nullptr},
      {"missing.txt", CallerFileUse::kRead, nullptr, "Filemissing.txt not found"},
      {"../x", CallerFileUse::kCreate, nullptr, "Only the files"},
      {"sub/../../etc/passwd", CallerFileUse::kRead, nullptr, "Only the files"},
      {"/etc/passwd", CallerFileUse::kRead, nullptr, "Only the files"},
      {"\\etc\\passwd", CallerFileUse::kRead, nullptr, "Only the files"},
      {"C:notes.txt", CallerFileUse::kRead, nullptr, "Only the files"},
      {"/proc/self/environ", CallerFileUse::kRead, nullptr, "Only the files"},
      {"out.lnk", CallerFileUse::kRead, nullptr, "File out.lnk is not available."},
      {"tmp.lnk/none.q7", CallerFileUse::kCreate, nullptr, "File tmp.lnk/none.q7 is not"},
      {"fifo", CallerFileUse::kRead, nullptr, "File fifo is not available."},
      {"sub", CallerFileUse::kRead, nullptr, "File sub is not available."},
      {"quorvel.usr", CallerFileUse::kRead, nullptr, "File quorvel.usr is not available."},
      {"HOST.LOG", CallerFileUse::kRead, nullptr, "File HOST.LOG is not available."},
      {"quorvel.usr", CallerFileUse::kCreate, nullptr, "File quorvel.usr already exists"},
      {"out.lnk", CallerFileUse::kCreate, nullptr, "File out.lnk already exists"},
      {"beside.lnk", CallerFileUse::kRead, nullptr, "File beside.lnk is not available."},
      {"dangling.lnk", CallerFileUse::kCreate, nullptr, "File dangling.lnk already exists"},
      {"nodir/x.txt", CallerFileUse::kCreate, nullptr, "File nodir/x.txt is not available."},
      {"ctl\x1b[5mname", CallerFileUse::kCreate, nullptr, "A file name must be made"},
      {"caf\x82", CallerFileUse::kCreate, nullptr, "A file name must be made"},
      {"", CallerFileUse::kCreate, nullptr, "No file name given."},
  };
  for (const Case& c : cases) {
    Text refusal;
    const auto path = ResolveCallerFile(p, c.name, c.use, refusal);
    if (c.path) {
      EXPECT_EQ(path, root + "/" + c.path) << c.name << ": " << refusal.Str();
    } else {
      EXPECT_FALSE(path) << c.name << " gave " << path.value_or("");
      EXPECT_TRUE(refusal.View().starts_with(c.refusal)) << c.name << ": " << refusal.Str();
    }
  }
  std::filesystem::remove_all(sibling);
}

// A log that cannot be written (a full disk: /dev/full) is said once, as a notice on the
// screen, which is printed again at the end; the writes go on failing quietly.
TEST(HostLog, AWriteFailureIsSaidOnce) {
  TestMachine t;
  Program& p = t.program();
  ASSERT_EQ(p.pc.dos.Create("/dev/full", p.files.HostLog), pc::dos::kOk);
  p.flags.HostLogOpen = true;
  for (int i = 0; i < 3; ++i) {
    HostLogWrite(p, "Start date and time -- 01/04/27 06:00:00\r\n");
    HostLogFlush(p);
  }
  const std::vector<std::string> notices = p.pc.machine.notices.All();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("the host log /dev/full cannot be written (No space left on device)"),
            std::string::npos)
      << notices[0];
}

TEST(HostLog, ControlCharactersAreWrittenAsVisibleEscapes) {
  EXPECT_EQ(HostLogText("a\x1b[5mb\r\n\t\b\a"), "a^[[5mb\r\n\t\b\a");
  EXPECT_EQ(HostLogText(std::string("\x00\x01\x7f\x9b\xa0z", 6)), "^@^A^?\\x9B\xa0z");
}

}  // namespace
}  // namespace quorvel
