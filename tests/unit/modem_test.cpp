// The embedded modem: its command parser, its result codes and its state machine, driven
// from the DTE side on the virtual clock against a scripted exchange; and the modem under
// the program's own serial driver, reset and dialled as the program does it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "host/auto_dial.h"
#include "host/remote_input.h"
#include "link/modem/command_parser.h"
#include "link/modem/modem.h"
#include "link/modem/result_codes.h"
#include "pc/pc.h"
#include "serial/comm_settings.h"
#include "serial/driver.h"
#include "support/fake_exchange.h"
#include "ui/headless_screen.h"

namespace quorvel {
namespace {

using link::modem::CallProgress;
using link::modem::Command;
using link::modem::DialTarget;
using link::modem::Modem;
using link::modem::ModemOptions;
using link::modem::ParseCommandLine;
using link::modem::ParseDialString;
using link::modem::Result;
using testing::FakeExchange;
using testing::Wire;

// ---------------------------------------------------------------------------------------
// The parser.

std::string Describe(const std::vector<Command>& commands) {
  // Flattens a parsed line into words joined by single spaces, so one string comparison checks the
  // kind, order and values of its commands: E0 followed by V1 gives "E0 V1".
  std::string out;
  for (const Command& c : commands) {
    if (!out.empty()) out += ' ';
    switch (c.kind) {
      case Command::Kind::kBasic:
        out += c.letter + std::to_string(c.value);
        break;
      case Command::Kind::kAmpersand:
        // The literal becomes a std::string first, because adding a char to a bare literal would
        // move a pointer instead of joining text.
        out += std::string("&") + c.letter + std::to_string(c.value);
        break;
      case Command::Kind::kSetRegister:
        out += "S" + std::to_string(c.reg) + "=" + std::to_string(c.value);
        break;
      case Command::Kind::kQueryRegister:
        out += "S" + std::to_string(c.reg) + "?";
        break;
      case Command::Kind::kDial:
        // The address is written through Text(), which includes the port, so a default port shows
        // up in the result: "DTbbs" describes itself as "D(telnet bbs:23)". A telephone call is
        // shown without its digits, so rows that dial numbers check the kind of target and not the
        // number.
        switch (c.dial.kind) {
          case DialTarget::Kind::kTelephone:
            out += "D(phone)";
            break;
          case DialTarget::Kind::kTelnet:
            out += "D(telnet " + c.dial.address.Text() + ")";
            break;
          case DialTarget::Kind::kRawTcp:
            out += "D(tcp " + c.dial.address.Text() + ")";
            break;
        }
        // The breaks above leave just the inner switch; this one ends the dial case of the outer
        // switch.
        break;
    }
  }
  return out;
}

TEST(ModemCommandParser, ReadsEachCommandOrRefusesTheWholeLine) {
  struct Case {
    const char* text;      // what follows AT
    const char* expected;  // "ERROR" for a refused line
  };
  // Accepted rows show how the line is normalised: letters in upper case, omitted numbers as 0,
  // the port filled in. Refused rows cover unknown letters, numbers out of range and bad
  // addresses. "E0 X9" is refused although E0 alone is valid, so a caller never gets the good half
  // of a bad line.
  const Case cases[] = {
      {"", ""},
      {"Z", "Z0"},
      {"E0V1Q0X4", "E0 V1 Q0 X4"},
      {"e1 v0  x1", "E1 V0 X1"},  // either case, spaces between commands
      {"E", "E0"},                // a missing number is 0
      {"V1 X1 S0=1", "V1 X1 S0=1"},
      {"S7=30S12?", "S7=30 S12?"},
      {"S0=", "S0=0"},
      {"&C1&D2&F&W", "&C1 &D2 &F0 &W0"},
      {"H0H1OA", "H0 H1 O0 A0"},
      {"I0I3", "I0 I3"},
      {"L2M0B1", "L2 M0 B1"},
      {"DT bbs.example.org", "D(telnet bbs.example.org:23)"},
      {"DTbbs.example.org:2323", "D(telnet bbs.example.org:2323)"},
      {"D bbs.example.org", "D(telnet bbs.example.org:23)"},
      {"DP tcp:127.0.0.1:5000", "D(tcp 127.0.0.1:5000)"},
      {"DT TELNET:host:24", "D(telnet host:24)"},
      {"DT[::1]:2323", "D(telnet [::1]:2323)"},
      {"DT5551234", "D(phone)"},
      {"DT 9,555-1234", "D(phone)"},
      {"D", "D(phone)"},
      {"E1DTbbs", "E1 D(telnet bbs:23)"},  // D takes the rest of the line
      {"X5", "ERROR"},
      {"E2", "ERROR"},
      {"J", "ERROR"},
      {"&Q", "ERROR"},
      {"&", "ERROR"},
      {"S13=1", "ERROR"},
      {"S0=256", "ERROR"},
      {"S0", "ERROR"},
      {"S?", "ERROR"},
      {"A1", "ERROR"},
      {"E0 X9", "ERROR"},
      {"DTbad!host", "ERROR"},
      {"DThost:99999", "ERROR"},
      {"DThost:", "ERROR"},
      {"DTtcp:", "ERROR"},
      {"E99999999999999999999", "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseCommandLine(c.text);
    // An empty result and a refusal differ: a bare AT parses to an empty list and gives "", while
    // an optional without a value gives "ERROR".
    EXPECT_EQ(parsed ? Describe(*parsed) : "ERROR", c.expected);
  }
  // Each E is a valid command by itself, so length alone can refuse this text. The limit lies
  // between 255 characters, accepted, and 256, refused, and does not count the AT.
  EXPECT_FALSE(ParseCommandLine(std::string(256, 'E')));
  EXPECT_TRUE(ParseCommandLine(std::string(255, 'E')));
}

TEST(ModemCommandParser, DialStringsNameAHostOrATelephone) {
  struct Case {
    const char* text;
    bool valid;
    DialTarget::Kind kind;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"bbs.example.org", true, DialTarget::Kind::kTelnet, "bbs.example.org", 23},
      {"bbs.example.org : 2323", true, DialTarget::Kind::kTelnet, "bbs.example.org", 2323},
      {"tcp:localhost:7", true, DialTarget::Kind::kRawTcp, "localhost", 7},
      {"TCP:localhost", true, DialTarget::Kind::kRawTcp, "localhost", 23},
      {"telnet:10.0.0.1", true, DialTarget::Kind::kTelnet, "10.0.0.1", 23},
      {"127.0.0.1:23", true, DialTarget::Kind::kTelnet, "127.0.0.1", 23},
      {"5551234", true, DialTarget::Kind::kTelephone, "", 0},
      {"1-800-555-1234W,,*9#", true, DialTarget::Kind::kTelephone, "", 0},
      {"", true, DialTarget::Kind::kTelephone, "", 0},
      {"fe80::1", false, {}, "", 0},  // an IPv6 address goes in [ ]
      {"host:0", false, {}, "", 0},
      {"host:x", false, {}, "", 0},
      {"ho/st", false, {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto target = ParseDialString(c.text);
    // Fatal, because the lines below dereference the target. A mismatch ends the whole test, so
    // later rows do not run.
    ASSERT_EQ(target.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(target->kind, c.kind);
    // A telephone target is checked by kind alone; the empty host and port 0 in its rows are
    // fillers that nothing compares.
    if (c.kind == DialTarget::Kind::kTelephone) continue;
    EXPECT_EQ(target->address.host, c.host);
    EXPECT_EQ(target->address.port, c.port);
  }
}

TEST(ModemResultCodes, FollowTheLevelTheFormAndTheSpeed) {
  using link::modem::FormatResult;
  using link::modem::ResultFormat;
  struct Case {
    Result result;
    std::uint32_t speed;
    bool verbose;
    int level;
    const char* expected;
  };
  // The level decides which results keep their own name. BUSY is shown at 3 and 4 but becomes NO
  // CARRIER at 2; NO DIALTONE is shown at 2 and 4 but not at 3. A CONNECT whose speed has no code
  // of its own falls back to 1 in the numeric form, as 33600 does, while the verbose form still
  // prints the speed. Numeric results end in CR alone, and verbose ones are framed by CR LF on
  // both sides.
  const Case cases[] = {
      {Result::kOk, 1200, true, 4, "\r\nOK\r\n"},
      {Result::kOk, 1200, false, 4, "0\r"},
      {Result::kConnect, 1200, true, 1, "\r\nCONNECT 1200\r\n"},
      {Result::kConnect, 1200, false, 1, "5\r"},
      {Result::kConnect, 2400, true, 4, "\r\nCONNECT 2400\r\n"},
      {Result::kConnect, 2400, false, 4, "10\r"},
      {Result::kConnect, 9600, false, 4, "12\r"},
      {Result::kConnect, 300, true, 4, "\r\nCONNECT\r\n"},  // 300 bps has no speed shown
      {Result::kConnect, 300, false, 4, "1\r"},
      {Result::kConnect, 2400, true, 0, "\r\nCONNECT\r\n"},  // X0 shows no speed
      {Result::kConnect, 33600, true, 4, "\r\nCONNECT 33600\r\n"},
      {Result::kConnect, 33600, false, 4, "1\r"},
      {Result::kRing, 0, true, 4, "\r\nRING\r\n"},
      {Result::kRing, 0, false, 4, "2\r"},
      {Result::kNoCarrier, 0, true, 4, "\r\nNO CARRIER\r\n"},
      {Result::kError, 0, false, 4, "4\r"},
      {Result::kBusy, 0, true, 4, "\r\nBUSY\r\n"},
      {Result::kBusy, 0, false, 3, "7\r"},
      {Result::kBusy, 0, true, 2, "\r\nNO CARRIER\r\n"},
      {Result::kNoAnswer, 0, true, 4, "\r\nNO ANSWER\r\n"},
      {Result::kNoAnswer, 0, false, 1, "3\r"},
      {Result::kNoDialtone, 0, true, 2, "\r\nNO DIALTONE\r\n"},
      {Result::kNoDialtone, 0, false, 4, "6\r"},
      {Result::kNoDialtone, 0, true, 3, "\r\nNO CARRIER\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ResultFormat format;
    format.verbose = c.verbose;
    format.level = c.level;
    EXPECT_EQ(FormatResult(c.result, c.speed, format), c.expected);
  }
  // Quiet wins over the form and the level: even an error yields an empty string.
  ResultFormat quiet;
  quiet.quiet = true;
  EXPECT_EQ(FormatResult(Result::kError, 0, quiet), "");
}

// ---------------------------------------------------------------------------------------
// The state machine, from the DTE side.

class ModemRig {
 public:
  explicit ModemRig(ModemOptions options = {}, pc::LineSettings line = {1200, 8, 'N', 1}) {
    auto exchange = std::make_unique<FakeExchange>();
    // Taken before the move below, after which the modem holds the exchange. The pointer stays
    // usable as long as modem_ lives.
    exchange_ = exchange.get();
    modem_ = std::make_unique<Modem>(clock_, std::move(exchange), options);
    modem_->ApplyLineSettings(line);
    // The first argument is DTR. It must be up before a test starts, since a modem with DTR low
    // does not answer callers and a drop can end a call.
    modem_->SetModemControl(true, true);
    modem_->Service();
  }
  Modem& modem() { return *modem_; }
  FakeExchange& exchange() { return *exchange_; }
  pc::VirtualClock& clock() { return clock_; }

  // What the DTE sends, then one pass over the port.
  void Send(std::string_view bytes) {
    // A view carries its length, so data containing NUL bytes gets through whole when the caller
    // passes a std::string. A plain literal would stop at its first NUL.
    std::size_t taken =
        modem_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Send is for input that the modem is expected to take completely. A test of back-pressure has
    // to call Write itself and look at the count.
    EXPECT_EQ(taken, bytes.size());
    modem_->Service();
  }
  void Advance(std::uint64_t ms) {
    // In steps, as the waits would wake for the modem's timers.
    while (ms > 0) {
      // The last step is cut short so that the total is exact: 250 ms passes as 100, 100 and 50.
      // Tests rely on this when they stop just before a deadline and then step onto it.
      std::uint64_t step = std::min<std::uint64_t>(ms, 100);
      clock_.Advance(step);
      ms -= step;
      // A pass after every step lets a timer that falls due midway act near its time. One large
      // jump would show the modem several deadlines at once.
      modem_->Service();
    }
  }
  // Everything the modem has for the DTE.
  std::string Take() {
    // Take is more than a read: it gives the modem a pass first, so an event set up just before,
    // such as a connect or a hang-up, is already part of what it returns.
    modem_->Service();
    std::string out;
    std::uint8_t buffer[256];
    // Reads until the modem has nothing left, because a reply can exceed the buffer. The overlong
    // command line comes back as 303 echoed bytes and a 9-byte error, 312 in all, which needs more
    // than one read.
    while (std::size_t n = modem_->Read(buffer, sizeof buffer))
      out.append(reinterpret_cast<char*>(buffer), n);
    return out;
  }
  // Dials and connects; returns with the modem on line and nothing waiting for the DTE.
  void Connect() {
    // The line feed arrives when the modem is already dialling and is swallowed, so the expected
    // text below has no echo of it. After a plain AT it would be echoed.
    Send("ATDT bbs.example.org\r\n");
    exchange_->Connect();
    // The exact text presumes echo on, verbose results and a line at 1200. A test that changes one
    // of these must dial by hand instead of calling this helper.
    EXPECT_EQ(Take(), "ATDT bbs.example.org\r\r\nCONNECT 1200\r\n");
    // A fatal assertion in a helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(modem_->CurrentState(), Modem::State::kOnline);
  }
  void DropDtr() {
    // Only DTR goes low; the second control line stays up. The pass that follows makes the modem
    // react before the test looks at it.
    modem_->SetModemControl(false, true);
    modem_->Service();
  }

 private:
  // Declared ahead of modem_, which is built on it, so that the clock is made first and destroyed
  // last.
  pc::VirtualClock clock_;
  FakeExchange* exchange_;
  std::unique_ptr<Modem> modem_;
};

TEST(Modem, AnswersCommandLinesWithEchoAndResults) {
  struct Step {
    std::string send;
    std::string reply;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // 300 characters follow the AT, more than the 255 the parser accepts. The echo still returns
  // every one of them, since characters are echoed as they arrive and the line is judged at its
  // CR.
  const std::string overlong = "AT" + std::string(300, 'E') + "\r";
  // A reply is the echo followed by the result. "AT\r" comes back as it is, then "\r\nOK\r\n",
  // which explains the two CRs in a row. ATE0 is itself still echoed and silences the next line.
  // With the top bit cleared, the bytes C1, D4 and 8D are A, T and CR. Setting S3 to 33 makes '!'
  // the line ending at once: the command ends with CR, but its own OK already uses '!' in place of
  // CR.
  const Case cases[] = {
      {"AT alone", {{"AT\r", "AT\r\r\nOK\r\n"}}},
      {"either case", {{"at\r", "at\r\r\nOK\r\n"}, {"aT\r", "aT\r\r\nOK\r\n"}}},
      {"the line feed after CR is only echoed", {{"AT\r\n", "AT\r\r\nOK\r\n\n"}}},
      {"echo off", {{"ATE0\r", "ATE0\r\r\nOK\r\n"}, {"AT\r", "\r\nOK\r\n"}}},
      {"numeric results", {{"ATV0\r", "ATV0\r0\r"}, {"ATX\r", "ATX\r0\r"}}},
      {"quiet", {{"ATQ1\r", "ATQ1\r"}, {"ATJ\r", "ATJ\r"}, {"ATQ0\r", "ATQ0\r\r\nOK\r\n"}}},
      {"registers",
       {{"ATS0=1S0?\r", "ATS0=1S0?\r\r\n001\r\n\r\nOK\r\n"},
        {"ATS7?\r", "ATS7?\r\r\n050\r\n\r\nOK\r\n"}}},
      {"an unknown command refuses the whole line",
       {{"ATE0X9\r", "ATE0X9\r\r\nERROR\r\n"}, {"AT\r", "AT\r\r\nOK\r\n"}}},
      {"an overlong line is an error and nothing else",
       {{overlong, overlong + "\r\nERROR\r\n"}, {"AT\r", "AT\r\r\nOK\r\n"}}},
      {"text before AT is ignored", {{"xyzAT\r", "xyzAT\r\r\nOK\r\n"}}},
      {"a line without AT gets no answer", {{"hello\r", "hello\r"}}},
      {"backspace edits the line", {{"ATJ\bE1\r", "ATJ\bE1\r\r\nOK\r\n"}}},
      {"backspace over the AT", {{"AT\b\bxx\r", "AT\b\bxx\r"}}},
      {"parity bits are ignored", {{"\xC1\xD4\x8D", "AT\r\r\nOK\r\n"}}},
      {"identification", {{"ATI\r", "ATI\r\r\nQUORVEL MODEM\r\n\r\nOK\r\n"}}},
      {"A/ repeats the last line",
       {{"ATS2?\r", "ATS2?\r\r\n043\r\n\r\nOK\r\n"}, {"A/", "A/\r\n043\r\n\r\nOK\r\n"}}},
      {"Z restores the profile",
       {{"ATE0V0\r", "ATE0V0\r0\r"}, {"ATZ\r", "\r\nOK\r\n"}, {"AT\r", "AT\r\r\nOK\r\n"}}},
      {"&W stores the profile for Z",
       {{"ATV0&W\r", "ATV0&W\r0\r"}, {"ATZ\r", "ATZ\r0\r"}, {"AT&F\r", "AT&F\r\r\nOK\r\n"}}},
      {"a telephone number has no line",
       {{"ATDT5551234\r", "ATDT5551234\r\r\nNO DIALTONE\r\n"},
        {"ATX1D\r", "ATX1D\r\r\nNO CARRIER\r\n"}}},
      {"a malformed address is an error", {{"ATDT bad!host\r", "ATDT bad!host\r\r\nERROR\r\n"}}},
      {"O without a call", {{"ATO\r", "ATO\r\r\nNO CARRIER\r\n"}}},
      {"A without a caller", {{"ATA\r", "ATA\r\r\nNO CARRIER\r\n"}}},
      {"S2 and S3 can change", {{"ATS3=33\r", "ATS3=33\r!\nOK!\n"}, {"AT!", "AT!!\nOK!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new modem with factory settings, while the steps inside a row share it, so a
    // setting made in one step shows in the next.
    ModemRig rig;
    for (const Step& step : c.steps) {
      rig.Send(step.send);
      EXPECT_EQ(rig.Take(), step.reply) << "after " << step.send;
    }
    // Holds for the dialling rows as well: a telephone number or a malformed address is turned
    // down by the modem itself and never reaches the exchange.
    EXPECT_TRUE(rig.exchange().dialled.empty());
  }
}

TEST(Modem, DialsThroughTheExchangeAndReportsHowTheCallWent) {
  struct Case {
    const char* name;
    const char* command;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the rig as
    // its argument.
    void (*outcome)(ModemRig&);
    const char* reply;
    Modem::State state;
  };
  const Case cases[] = {
      {"connected", "ATDT bbs.example.org\r\n", [](ModemRig& r) { r.exchange().Connect(); },
       "\r\nCONNECT 1200\r\n", Modem::State::kOnline},
      {"refused", "ATDT bbs.example.org\r", [](ModemRig& r) { r.exchange().Refuse(); },
       "\r\nBUSY\r\n", Modem::State::kCommand},
      {"refused at X1", "ATX1DT bbs.example.org\r", [](ModemRig& r) { r.exchange().Refuse(); },
       "\r\nNO CARRIER\r\n", Modem::State::kCommand},
      {"no route", "ATDT bbs.example.org\r", [](ModemRig& r) { r.exchange().NoRoute(); },
       "\r\nNO CARRIER\r\n", Modem::State::kCommand},
      {"no answer within S7", "ATS7=5DT bbs.example.org\r",
       [](ModemRig& r) {
         // S7=5 allows five seconds. At 4900 ms the modem must still be silent, and the remaining
         // 100 ms lands exactly on 5000.
         r.Advance(4900);
         EXPECT_EQ(r.Take(), "");
         r.Advance(100);
       },
       "\r\nNO ANSWER\r\n", Modem::State::kCommand},
      {"a key abandons the call", "ATDT bbs.example.org\r",
       [](ModemRig& r) {
         r.Send("\n");  // the line feed after the command does not
         EXPECT_EQ(r.modem().CurrentState(), Modem::State::kDialling);
         // Any character other than that line feed gives up the call, and the exchange must be
         // told, or it would go on dialling for nobody.
         r.Send("x");
         EXPECT_EQ(r.exchange().abandoned, 1);
       },
       "\r\nNO CARRIER\r\n", Modem::State::kCommand},
      {"a DTR drop abandons the call", "ATDT bbs.example.org\r", [](ModemRig& r) { r.DropDtr(); },
       "\r\nNO CARRIER\r\n", Modem::State::kCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemRig rig;
    rig.Send(c.command);
    std::string echo = c.command;
    // A trailing line feed is dropped from the expected echo because the modem is dialling by the
    // time it arrives.
    if (echo.back() == '\n') echo.pop_back();
    EXPECT_EQ(rig.Take(), echo) << "nothing but the echo while dialling";
    EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kDialling);
    // Fatal, since the next lines index the first entry.
    ASSERT_EQ(rig.exchange().dialled.size(), 1u);
    EXPECT_EQ(rig.exchange().dialled[0].address.host, "bbs.example.org");
    EXPECT_EQ(rig.exchange().dialled[0].address.port, 23);
    c.outcome(rig);
    EXPECT_EQ(rig.Take(), c.reply);
    EXPECT_EQ(rig.modem().CurrentState(), c.state);
    // Carrier detect must agree with the state: on after a connect, off after every way a call can
    // fail.
    EXPECT_EQ(rig.modem().GetModemLines().dcd, c.state == Modem::State::kOnline);
  }
}

TEST(Modem, ConnectReportsTheSpeedOfTheLineOrTheSetting) {
  struct Case {
    std::uint32_t uartBaud;
    std::uint32_t setting;
    const char* init;
    const char* reply;
  };
  // A setting of 0 reports the UART's speed; another value replaces it, so 1200 on the wire with
  // 2400 set reads CONNECT 2400. The result format still applies on top: 300 shows no speed, X0
  // hides it, and 9600 becomes code 12 with V0.
  const Case cases[] = {
      {1200, 0, "AT\r", "\r\nCONNECT 1200\r\n"},    {2400, 0, "AT\r", "\r\nCONNECT 2400\r\n"},
      {300, 0, "AT\r", "\r\nCONNECT\r\n"},          {9600, 0, "ATV0\r", "12\r"},
      {1200, 2400, "AT\r", "\r\nCONNECT 2400\r\n"}, {1200, 0, "ATX0\r", "\r\nCONNECT\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ModemOptions options;
    options.reportedSpeed = c.setting;
    ModemRig rig(options, {c.uartBaud, 8, 'N', 1});
    rig.Send(c.init);
    rig.Send("ATE0DThost\r");
    // Clears the replies to both commands, so that what is read after the connect is the result
    // alone.
    rig.Take();
    rig.exchange().Connect();
    EXPECT_EQ(rig.Take(), c.reply);
  }
}

TEST(Modem, DataPassesBothWaysAndAHangUpOfTheRemoteEndsTheCall) {
  ModemRig rig;
  rig.Connect();
  // The wire exists once the call is connected, so it is fetched after Connect. It can still be
  // inspected after the call ends, as the check of hungUp below does.
  Wire& wire = *rig.exchange().wire;
  // The explicit length of 5 keeps the NUL, at which the literal would otherwise end. The bytes
  // include a complete AT command, which must reach the remote without being carried out.
  rig.Send(std::string("AT\r\0\xFF", 5));  // on line these are data
  EXPECT_EQ(wire.toRemote, std::string("AT\r\0\xFF", 5));
  wire.fromRemote = "welcome\r\n";
  EXPECT_EQ(rig.Take(), "welcome\r\n");
  rig.modem().SetBreak(true);
  rig.modem().SetBreak(false);
  EXPECT_EQ(wire.breaks, 1);
  // Data and the end of the connection are set up together: the bytes still on the wire have to
  // reach the DTE before NO CARRIER does.
  wire.fromRemote = "bye";
  wire.open = false;
  EXPECT_EQ(rig.Take(), "bye\r\nNO CARRIER\r\n");
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kCommand);
  EXPECT_FALSE(rig.modem().GetModemLines().dcd);
  EXPECT_TRUE(wire.hungUp);
}

TEST(Modem, AWordOfSevenBitsMasksTheEighthBothWays) {
  ModemRig rig({}, {1200, 7, 'E', 1});
  rig.Connect();
  Wire& wire = *rig.exchange().wire;
  // C1 and 41 differ in the top bit alone, so both arrive as 'A'. In the other direction E9
  // without its top bit is 69, the letter i.
  rig.Send("\xC1\x41");
  EXPECT_EQ(wire.toRemote, "AA");
  wire.fromRemote = "\xE9i";
  EXPECT_EQ(rig.Take(), "ii");
  // New line settings take effect during the call: the same E9 now passes with all eight bits.
  rig.modem().ApplyLineSettings({1200, 8, 'N', 1});
  wire.fromRemote = "\xE9";
  EXPECT_EQ(rig.Take(), "\xE9");
}

TEST(Modem, ABlockedRemoteHoldsTheDteBack) {
  ModemRig rig;
  rig.Connect();
  Wire& wire = *rig.exchange().wire;
  wire.writeLimit = 3;
  const std::string data = "abcdef";
  // Calls Write directly because Send insists on a full take. The count of 3 leaves "def" with the
  // caller, which is how the remote's pace reaches the DTE.
  EXPECT_EQ(rig.modem().Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 3u);
  EXPECT_EQ(wire.toRemote, "abc");
}

// The escape: guard time of silence, three S2 characters each within the guard time of the
// one before, guard time of silence.
TEST(Modem, TheEscapeNeedsItsGuardTimes) {
  struct Step {
    std::uint64_t waitMs;  // before the bytes
    const char* bytes;
  };
  struct Case {
    const char* name;
    const char* registers;  // set before dialling
    std::vector<Step> steps;
    bool escapes;
  };
  // The guard time is one second by default, and S12=25 makes it half a second. A gap equal to the
  // guard time still counts as within it between the characters, so 1000 ms passes and 1100 ms
  // does not. A fourth plus is treated as data after the sequence and cancels the escape. A step
  // with no bytes is only a wait.
  const Case cases[] = {
      {"one second before and after", "", {{1000, "+++"}, {1000, ""}}, true},
      {"typed one by one", "", {{1500, "+"}, {300, "+"}, {300, "+"}, {1000, ""}}, true},
      {"data just before", "", {{1000, "x"}, {10, "+++"}, {2000, ""}}, false},
      {"the guard time between", "", {{1000, "+"}, {1000, "+"}, {1000, "+"}, {1000, ""}}, true},
      {"too long between", "", {{1000, "+"}, {1100, "+"}, {10, "+"}, {2000, ""}}, false},
      {"data just after", "", {{1000, "+++"}, {500, "x"}, {2000, ""}}, false},
      {"four of them", "", {{1000, "++++"}, {2000, ""}}, false},
      {"not yet silent long enough after", "", {{1000, "+++"}, {900, ""}}, false},
      {"S12 of half a second", "ATS12=25\r", {{500, "+++"}, {500, ""}}, true},
      {"S12 of half a second is too short for 0.4 s",
       "ATS12=25\r",
       {{400, "+++"}, {2000, ""}},
       false},
      {"another escape character", "ATS2=42\r", {{1000, "***"}, {1000, ""}}, true},
      {"the old one no longer", "ATS2=42\r", {{1000, "+++"}, {2000, ""}}, false},
      {"S2 above 127 turns the escape off", "ATS2=200\r", {{1000, "+++"}, {2000, ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemRig rig;
    // Registers are set and their replies cleared before the call, because Connect compares the
    // exact text that it reads.
    if (*c.registers) {
      rig.Send(c.registers);
      rig.Take();
    }
    rig.Connect();
    std::string sent;
    for (const Step& step : c.steps) {
      // The wait comes before the bytes, so the first step's time is the silence that precedes the
      // escape.
      rig.Advance(step.waitMs);
      rig.Send(step.bytes);
      sent += step.bytes;
    }
    EXPECT_EQ(rig.exchange().wire->toRemote, sent) << "the escape characters reach the remote";
    // Reading just once at the end also shows that a failed escape leaves nothing at all for the
    // DTE.
    EXPECT_EQ(rig.Take(), c.escapes ? "\r\nOK\r\n" : "");
    EXPECT_EQ(rig.modem().CurrentState(),
              c.escapes ? Modem::State::kOnlineCommand : Modem::State::kOnline);
  }
}

TEST(Modem, AfterTheEscapeOGoesBackOnLineAndHHangsUp) {
  ModemRig rig;
  rig.Connect();
  Wire& wire = *rig.exchange().wire;
  rig.Advance(1000);
  rig.Send("+++");
  rig.Advance(1000);
  EXPECT_EQ(rig.Take(), "\r\nOK\r\n");
  wire.fromRemote = "held";  // the remote's data waits while the modem takes commands
  rig.Send("ATS0?\r");
  EXPECT_EQ(rig.Take(), "ATS0?\r\r\n000\r\n\r\nOK\r\n");
  // Carrier stays on after the escape: the call is still up although the modem is reading
  // commands.
  EXPECT_TRUE(rig.modem().GetModemLines().dcd);
  rig.Send("ATD otherhost\r");
  EXPECT_EQ(rig.Take(), "ATD otherhost\r\r\nERROR\r\n") << "no second call while on line";
  rig.Send("ATO\r");
  // The held data follows the CONNECT line, so the DTE can tell where command replies end and the
  // remote's bytes begin.
  EXPECT_EQ(rig.Take(), "ATO\r\r\nCONNECT 1200\r\nheld");
  rig.Send("data");
  // The commands typed since the escape are absent: the remote has seen the three escape
  // characters and the new data, nothing between them.
  EXPECT_EQ(wire.toRemote, "+++data");
  rig.Advance(1000);
  rig.Send("+++");
  rig.Advance(1000);
  rig.Send("ATH\r");
  // Nothing was read after the second escape, so its OK comes first, followed by the echo and the
  // result of ATH.
  EXPECT_EQ(rig.Take(), "\r\nOK\r\nATH\r\r\nOK\r\n");
  EXPECT_TRUE(wire.hungUp);
  EXPECT_FALSE(rig.modem().GetModemLines().dcd);
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kCommand);
}

TEST(Modem, TheRemoteHangingUpDuringCommandModeIsNoCarrier) {
  ModemRig rig;
  rig.Connect();
  rig.Advance(1000);
  rig.Send("+++");
  rig.Advance(1000);
  EXPECT_EQ(rig.Take(), "\r\nOK\r\n");
  // The modem must notice the lost connection although it is not passing data on in this state.
  rig.exchange().wire->open = false;
  EXPECT_EQ(rig.Take(), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kCommand);
}

TEST(Modem, DtrDropDoesWhatAndDSays) {
  struct Case {
    const char* setting;
    const char* reply;
    Modem::State state;
    bool hungUp;
    bool echoAfter;  // ATE0 was given before: &D3 resets it
  };
  // From &D0 to &D3 the drop does more each time: nothing, back to commands with the call kept,
  // hang up, hang up and reset. The reset shows as echo coming back on after E0 had turned it off.
  const Case cases[] = {
      {"AT&D0E0\r", "", Modem::State::kOnline, false, false},
      {"AT&D1E0\r", "\r\nOK\r\n", Modem::State::kOnlineCommand, false, false},
      {"AT&D2E0\r", "\r\nNO CARRIER\r\n", Modem::State::kCommand, true, false},
      {"ATE0\r", "\r\nNO CARRIER\r\n", Modem::State::kCommand, true, false},  // &D2 by default
      {"AT&D3E0\r", "\r\nNO CARRIER\r\n", Modem::State::kCommand, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ModemRig rig;
    rig.Send(c.setting);
    rig.Take();
    rig.Send("ATDThost\r");
    rig.exchange().Connect();
    rig.Take();
    rig.DropDtr();
    EXPECT_EQ(rig.Take(), c.reply);
    EXPECT_EQ(rig.modem().CurrentState(), c.state);
    EXPECT_EQ(rig.exchange().wire->hungUp, c.hungUp);
    // DTR goes up again before the modem is asked for anything further.
    rig.modem().SetModemControl(true, true);
    // With &D0 the call is still on line, where an AT would be sent to the remote as data and get
    // no answer.
    if (c.state == Modem::State::kOnline) continue;
    rig.Send("AT\r");
    EXPECT_EQ(rig.Take(), c.echoAfter ? "AT\r\r\nOK\r\n" : "\r\nOK\r\n");
  }
}

TEST(Modem, ACallerRingsEverySixSecondsUntilAnswered) {
  ModemRig rig;
  rig.exchange().Call();
  EXPECT_EQ(rig.Take(), "\r\nRING\r\n");
  EXPECT_TRUE(rig.modem().GetModemLines().ri);
  // 1900 and 100 ms bring the time to 2000, where RI goes off. Adding 3900 gives 5900, still
  // quiet, and the last 100 reaches 6000 for the second ring.
  rig.Advance(1900);
  EXPECT_TRUE(rig.modem().GetModemLines().ri);
  rig.Advance(100);
  EXPECT_FALSE(rig.modem().GetModemLines().ri) << "RI is on for two seconds of six";
  rig.Advance(3900);
  EXPECT_EQ(rig.Take(), "");
  rig.Advance(100);
  EXPECT_EQ(rig.Take(), "\r\nRING\r\n");
  EXPECT_TRUE(rig.modem().GetModemLines().ri);
  // S1 holds the number of rings so far. Reading it also shows that the modem takes commands
  // between rings without losing the caller.
  rig.Send("ATS1?\r");
  EXPECT_EQ(rig.Take(), "ATS1?\r\r\n002\r\n\r\nOK\r\n");
  rig.Send("ATA\r");
  EXPECT_EQ(rig.Take(), "ATA\r\r\nCONNECT 1200\r\n");
  EXPECT_EQ(rig.exchange().answered, 1);
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kOnline);
  EXPECT_FALSE(rig.modem().GetModemLines().ri);
  EXPECT_TRUE(rig.modem().GetModemLines().dcd);
  // Two full ring periods, so a ring timer left running after the answer would show up.
  rig.Advance(12000);
  EXPECT_EQ(rig.Take(), "") << "no more rings once answered";
  rig.exchange().Call();
  EXPECT_EQ(rig.exchange().busySignals, 1) << "a second caller hears the busy line";
}

TEST(Modem, S0AnswersAfterThatManyRings) {
  struct Case {
    int rings;
    bool dtr;
    const char* expected;
  };
  const Case cases[] = {
      {1, true, "\r\nRING\r\n\r\nCONNECT 1200\r\n"},
      {2, true, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 1200\r\n"},
      {1, false, "\r\nRING\r\n\r\nRING\r\n"},  // with DTR off the modem does not answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ModemRig rig;
    rig.Send("ATE0S0=" + std::to_string(c.rings) + "\r");
    rig.Take();
    if (!c.dtr) rig.DropDtr();
    rig.exchange().Call();
    rig.modem().Service();  // the waits wake for the caller
    // The first ring came with the pass above at time 0, and each later one takes six seconds: one
    // ring needs no wait, two need 6000 ms.
    rig.Advance(6000 * static_cast<std::uint64_t>(c.rings - 1));
    // With DTR low, a second ring is waited for to show that the modem lets the call go on ringing
    // although S0 has been reached.
    if (!c.dtr) rig.Advance(6000);
    EXPECT_EQ(rig.Take(), c.expected);
    if (c.dtr) continue;
    rig.modem().SetModemControl(true, true);
    // Two rings have already passed with S0 at 1, so the count has to be treated as reached or
    // exceeded; a test for equality would leave this caller unanswered.
    rig.Advance(6000);
    EXPECT_EQ(rig.Take(), "\r\nRING\r\n\r\nCONNECT 1200\r\n") << "answers at the next ring";
  }
}

// A new caller right after a hang-up: the carrier stays off for a second before the modem
// rings again, so that the DTE cannot miss the end of the last call between two looks.
TEST(Modem, ALineJustHungUpRingsForNoOneForASecond) {
  ModemRig rig;
  rig.Send("ATE0S0=1\r");
  rig.Take();
  rig.exchange().Call();
  EXPECT_EQ(rig.Take(), "\r\nRING\r\n\r\nCONNECT 1200\r\n");
  rig.exchange().wire->open = false;
  rig.Take();  // the read that finds the remote gone
  EXPECT_EQ(rig.Take(), "\r\nNO CARRIER\r\n");
  rig.exchange().Call();
  // The clock has not moved since the hang-up, so this is 900 ms into the pause. The caller is
  // kept waiting rather than turned away, and rings when the second is complete.
  rig.Advance(900);
  EXPECT_EQ(rig.Take(), "");
  EXPECT_FALSE(rig.modem().GetModemLines().dcd);
  rig.Advance(100);
  EXPECT_EQ(rig.Take(), "\r\nRING\r\n\r\nCONNECT 1200\r\n");
}

TEST(Modem, ACallerWhoHangsUpStopsTheRinging) {
  ModemRig rig;
  rig.exchange().Call();
  EXPECT_EQ(rig.Take(), "\r\nRING\r\n");
  rig.exchange().CallerHangsUp();
  rig.Advance(12000);
  EXPECT_EQ(rig.Take(), "");
  EXPECT_FALSE(rig.modem().GetModemLines().ri);
  // The ring count is back to 0 once the caller is gone, so the next caller's rings are counted
  // from the start. E0 keeps the echo out of the following check.
  rig.Send("ATE0S1?\r");
  EXPECT_EQ(rig.Take(), "ATE0S1?\r\r\n000\r\n\r\nOK\r\n");
  rig.Send("ATA\r");
  EXPECT_EQ(rig.Take(), "\r\nNO CARRIER\r\n");
}

TEST(Modem, TheLineIsBusyForCallersWhileTheModemIsOffHookOrDialling) {
  struct Case {
    const char* name;
    const char* command;
    bool free;
  };
  // Off hook or dialling, the modem reports the line as taken, so the exchange gives a new caller
  // the busy signal itself. H0 must undo H1, or nobody could call in again.
  const Case cases[] = {
      {"idle", "AT\r", true},
      {"off hook", "ATH1\r", false},
      {"back on hook", "ATH1H0\r", true},
      {"dialling", "ATDThost\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemRig rig;
    rig.Send(c.command);
    rig.Take();
    EXPECT_EQ(rig.exchange().lineFree, c.free);
    rig.exchange().Call();
    EXPECT_EQ(rig.exchange().busySignals, c.free ? 0 : 1);
  }
}

TEST(Modem, DiallingOutTurnsARingingCallerAway) {
  ModemRig rig;
  rig.exchange().Call();
  rig.Send("ATDThost\r");
  // The waiting caller is dismissed with a busy signal as soon as the modem dials, since one line
  // cannot hold both calls.
  EXPECT_FALSE(rig.exchange().ringing);
  EXPECT_EQ(rig.exchange().busySignals, 1);
}

// ---------------------------------------------------------------------------------------
// Under the program's serial driver: the UART, the receive interrupt that rewrites MCR, the
// modem reset's DTR pulse and ATZ, the auto-dial, the replies a host would read.

class ProgramWithModem {
 public:
  ProgramWithModem() {
    auto exchange = std::make_unique<FakeExchange>();
    exchange_ = exchange.get();
    auto modem = std::make_unique<Modem>(clock_, std::move(exchange));
    modem_ = modem.get();
    pc::MachineOptions machine;
    // The machine and the modem share one clock, so when the program waits, the modem's ring and
    // guard timers move on with it.
    machine.clock = &clock_;
    machine.display = &screen_;
    machine.inlineIo = true;
    machine.stallLimitMs = 600'000;
    // The first link is COM1. Both raw pointers were taken before the moves and remain valid while
    // pc_ keeps the machine.
    machine.links[0] = std::move(modem);
    pc_ = std::make_unique<pc::Pc>(std::move(machine),
                                   std::vector<std::string>{"COMSPEC=/bin/sh", "PATH=/usr/bin"});
    program_ = std::make_unique<Program>(*pc_, std::vector<std::string>{});
    InitialiseLine(*program_);
    InstallPort(*program_);
  }
  Program& program() { return *program_; }
  Modem& modem() { return *modem_; }
  FakeExchange& exchange() { return *exchange_; }
  pc::Machine& machine() { return pc_->machine; }
  // Reads one line as the host mode does.
  std::string ReadLine(double timeout) {
    // Returns whatever line has been gathered when the routine comes back. An empty string is
    // therefore ambiguous: it can be a blank line or a time that ran out.
    Text line;
    RemoteLineInput(*program_, timeout, line);
    return std::string(line.View());
  }

 private:
  // The order of these members matters: the machine holds pointers to the clock and the screen,
  // and the program refers to pc_, so destruction in reverse order takes the program down first.
  pc::VirtualClock clock_;
  ui::HeadlessScreen screen_;
  FakeExchange* exchange_;
  Modem* modem_;
  std::unique_ptr<pc::Pc> pc_;
  std::unique_ptr<Program> program_;
};

TEST(ModemUnderTheDriver, AutoDialResetsTheModemAndDialsUntilConnect) {
  ProgramWithModem rig;
  // Lets the exchange connect each dial by itself, because AutoDial does not return to the test
  // while a call is pending.
  rig.exchange().onDial = CallProgress::kConnected;
  // The keys are queued beforehand for the same reason: nobody can type once AutoDial is running.
  rig.machine().keyboard.PushText("ATDT bbs.example.org:2323\r");
  AutoDial(rig.program());
  ASSERT_EQ(rig.exchange().dialled.size(), 1u);
  EXPECT_EQ(rig.exchange().dialled[0].address.Text(), "bbs.example.org:2323");
  EXPECT_EQ(rig.exchange().dialled[0].kind, DialTarget::Kind::kTelnet);
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kOnline);
  // 3FE is COM1's modem status register, so the carrier is checked where the program would see it,
  // behind the UART, and not just in the modem.
  EXPECT_TRUE(rig.machine().In(0x3FE) & pc::uart::msr::kDcd);
  // The reset's DTR pulse hangs up (&D2); its ATZ is answered.
  ModemReset(rig.program());
  EXPECT_TRUE(rig.exchange().wire->hungUp);
  EXPECT_EQ(rig.modem().CurrentState(), Modem::State::kCommand);
  EXPECT_FALSE(rig.machine().In(0x3FE) & pc::uart::msr::kDcd);
}

TEST(ModemUnderTheDriver, ACallerRingsAndConnectsAsAHostReadsIt) {
  ProgramWithModem rig;
  Program& p = rig.program();
  p.host.NoEcho = true;
  CommSettings(p, '2');
  SendText(p, true, "ATV1 X1 S0=1");
  std::vector<std::string> lines;
  // At most six lines are read, so a missing OK ends in a failed comparison rather than an endless
  // loop.
  for (int i = 0; i < 6 && (lines.empty() || lines.back() != "OK"); ++i)
    lines.push_back(rig.ReadLine(3));
  // The reply is the echoed command with its CR, then CR LF, OK and CR LF. Read line by line, the
  // CR LF in front of the result becomes the empty entry.
  EXPECT_EQ(lines, (std::vector<std::string>{"ATV1 X1 S0=1", "", "OK"}));
  rig.exchange().Call();
  lines.clear();
  for (int i = 0; i < 6 && (lines.empty() || lines.back() != "RING"); ++i)
    lines.push_back(rig.ReadLine(60));
  EXPECT_EQ(lines, (std::vector<std::string>{"", "RING"}));
  EXPECT_EQ(rig.ReadLine(10), "");
  // S0=1 answers on the first ring, so CONNECT follows without a command from the host. The blank
  // line read just before is the CR LF that opens this result.
  EXPECT_EQ(rig.ReadLine(10), "CONNECT 1200");
  EXPECT_EQ(rig.exchange().answered, 1);
  EXPECT_TRUE(rig.machine().In(0x3FE) & pc::uart::msr::kDcd);
}

}  // namespace
}  // namespace quorvel
