// The telnet protocol layer without a network: what each side answers, how data is framed,
// and that noise from a remote changes nothing but the options.
#include <gtest/gtest.h>

#include <libtelnet.h>
#include <cstddef>

#include <string>

#include "link/telnet_codec.h"
#include "support/binary_data.h"

namespace quorvel {
namespace {

using link::TelnetCodec;

// Takes ints so that codes above 127 and characters can stand in one list; zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

constexpr int IAC = TELNET_IAC, WILL = TELNET_WILL, WONT = TELNET_WONT, DO = TELNET_DO,
              DONT = TELNET_DONT, SB = TELNET_SB, SE = TELNET_SE;
constexpr int BINARY = TELNET_TELOPT_BINARY, ECHO_ = TELNET_TELOPT_ECHO, SGA = TELNET_TELOPT_SGA,
              TTYPE = TELNET_TELOPT_TTYPE, NAWS = TELNET_TELOPT_NAWS,
              LINEMODE = TELNET_TELOPT_LINEMODE;

// Returns only the data meant for the program. Any answers to the remote collect in Outbound,
// where TakeOutbound finds them.
std::string Feed(TelnetCodec& codec, const std::string& bytes) {
  std::string data;
  codec.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), data);
  return data;
}
// Emptying the buffer makes each check see only what was sent since the one before.
std::string TakeOutbound(TelnetCodec& codec) {
  std::string out = codec.Outbound();
  codec.Outbound().clear();
  return out;
}
void Send(TelnetCodec& codec, const std::string& data) {
  codec.Send(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

TEST(TelnetCodec, OpensByAskingForBinaryBothWays) {
  TelnetCodec client(TelnetCodec::Role::kClient);
  client.Start();
  EXPECT_EQ(TakeOutbound(client), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA}));
  TelnetCodec server(TelnetCodec::Role::kServer);
  server.Start();
  // The server opens as the client does and then offers to suppress go-ahead and to echo, so the
  // caller's terminal need not.
  EXPECT_EQ(TakeOutbound(server), Bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, SGA, IAC,
                                         WILL, SGA, IAC, WILL, ECHO_}));
}

TEST(TelnetCodec, AnswersTheRemotesQuestions) {
  struct Case {
    const char* name;
    TelnetCodec::Role role;
    std::string remote;
    std::string answer;
  };
  // Start is not called, so nothing but the answer goes out. In the terminal type exchange 1 asks
  // for the name and 0 introduces it. The window size follows the agreement unasked, as two 16-bit
  // numbers with the high byte first: 0, 80 and 0, 24.
  const Case cases[] = {
      {"terminal type: will", TelnetCodec::Role::kClient, Bytes({IAC, DO, TTYPE}),
       Bytes({IAC, WILL, TTYPE})},
      {"terminal type: is", TelnetCodec::Role::kClient,
       Bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE}),
       Bytes({IAC, WILL, TTYPE, IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE})},
      {"window size", TelnetCodec::Role::kClient, Bytes({IAC, DO, NAWS}),
       Bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE})},
      {"the remote echoes", TelnetCodec::Role::kClient, Bytes({IAC, WILL, ECHO_}),
       Bytes({IAC, DO, ECHO_})},
      {"we do not echo as a client", TelnetCodec::Role::kClient, Bytes({IAC, DO, ECHO_}),
       Bytes({IAC, WONT, ECHO_})},
      {"an unknown option is refused", TelnetCodec::Role::kClient, Bytes({IAC, DO, LINEMODE}),
       Bytes({IAC, WONT, LINEMODE})},
      {"an offer we do not want", TelnetCodec::Role::kClient, Bytes({IAC, WILL, LINEMODE}),
       Bytes({IAC, DONT, LINEMODE})},
      {"a server has no terminal type", TelnetCodec::Role::kServer, Bytes({IAC, DO, TTYPE}),
       Bytes({IAC, WONT, TTYPE})},
      {"a server does not let the caller echo", TelnetCodec::Role::kServer,
       Bytes({IAC, WILL, ECHO_}), Bytes({IAC, DONT, ECHO_})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec(c.role);
    EXPECT_EQ(Feed(codec, c.remote), "");
    EXPECT_EQ(TakeOutbound(codec), c.answer);
  }
}

TEST(TelnetCodec, InBinaryModeEveryByteValuePassesWithIacDoubled) {
  TelnetCodec codec(TelnetCodec::Role::kClient);
  codec.Start();
  // DO accepts the WILL that Start sent and WILL accepts its DO; each direction is agreed
  // separately.
  Feed(codec, Bytes({IAC, DO, BINARY, IAC, WILL, BINARY}));
  TakeOutbound(codec);
  ASSERT_TRUE(codec.SendingBinary());
  ASSERT_TRUE(codec.ReceivingBinary());
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  Send(codec, all);
  // Values 0 to 254 go out unchanged, CR included, and 255 is doubled, which makes 257 bytes. The
  // same bytes fed back give the 256 again.
  std::string expected = all.substr(0, 255) + Bytes({IAC, IAC});
  EXPECT_EQ(TakeOutbound(codec), expected);
  EXPECT_EQ(Feed(codec, expected), all);
}

TEST(TelnetCodec, WithoutBinaryModeALoneCrIsCrNul) {
  TelnetCodec codec(TelnetCodec::Role::kClient);
  Send(codec, "a\rb\r\nc\r");
  // The length is given because the text contains a NUL. The last CR goes out at once, but whether
  // a NUL belongs after it depends on the first byte of the next send.
  EXPECT_EQ(TakeOutbound(codec), std::string("a\r\0b\r\nc\r", 8));
  Send(codec, "d\r");
  // The next byte is d and not LF, so the owed NUL goes out first.
  EXPECT_EQ(TakeOutbound(codec), std::string("\0d\r", 3)) << "the CR ending a send was bare";
  Send(codec, "\ne");
  EXPECT_EQ(TakeOutbound(codec), "\ne") << "a CR LF cut between two sends";
  EXPECT_EQ(Feed(codec, std::string("x\r\0y\r\nz\r", 8)), "x\ry\r\nz\r");
  EXPECT_EQ(Feed(codec, std::string("\0w", 2)), "w") << "CR NUL split over two reads";
  // The byte before was w, not CR, so this NUL is data.
  EXPECT_EQ(Feed(codec, std::string("\0", 1)), std::string("\0", 1)) << "a NUL on its own stays";
}

TEST(TelnetCodec, CommandsAndNoiseFromTheRemoteNeverReachTheData) {
  TelnetCodec codec(TelnetCodec::Role::kServer);
  codec.Start();
  TakeOutbound(codec);
  // Break, interrupt, NOP, GA, an unterminated subnegotiation that is then ended.
  std::string noise = Bytes({IAC, TELNET_BREAK, 'a', IAC, TELNET_IP, IAC, TELNET_NOP, 'b', IAC,
                             TELNET_GA, IAC, SB, 99, 1, 2, 3, IAC, SE, 'c'});
  EXPECT_EQ(Feed(codec, noise), "abc");
  // Random garbage must neither crash nor wedge the decoder: afterwards data still passes.
  for (std::uint32_t round = 0; round < 200; ++round) {
    // The seeds are fixed, so a failing round can be repeated.
    Feed(codec, testing::RandomBytes(512, round + 12345));
    codec.Outbound().clear();
  }
  Feed(codec, Bytes({IAC, SE}));  // whatever state the junk left, end it
  // Junk ending in a lone IAC would turn the first pair into data, an escaped 255 and a plain SE;
  // the second pair then ends the subnegotiation.
  Feed(codec, Bytes({IAC, SE}));
  std::string after = Feed(codec, "hello");
  // Leftovers of the junk may come out in front, so the text is searched for and not compared
  // whole.
  EXPECT_NE(after.find("hello"), std::string::npos) << after;
}

TEST(TelnetCodec, AnOverLongSubnegotiationIsDroppedNotDelivered) {
  for (const auto role : {TelnetCodec::Role::kServer, TelnetCodec::Role::kClient}) {
    TelnetCodec codec(role);
    codec.Start();
    TakeOutbound(codec);
    // Past libtelnet's 16 KiB buffer, fed in one piece and in small ones.
    const std::string body(40'000, 'Q');
    // The filler is ordinary text, so any part of it that leaked would show between the a and the
    // b.
    const std::string sub = Bytes({IAC, SB, TTYPE}) + body + Bytes({IAC, SE});
    EXPECT_EQ(Feed(codec, "a" + sub + "b"), "ab");
    std::string heard;
    const std::string again = "c" + sub + "d";
    // The 40,007 bytes make 41 reads, and the closing IAC SE arrives in the last. The decoder has
    // to remember across all of them that it is dropping.
    for (std::size_t at = 0; at < again.size(); at += 1000)
      heard += Feed(codec, again.substr(at, 1000));
    EXPECT_EQ(heard, "cd");
    EXPECT_EQ(Feed(codec, "after"), "after");
  }
}

// A remote's COMPRESS2 start would have libtelnet inflate whatever follows: a few bytes could
// become megabytes. What follows in that read is dropped and the stream stays plain.
TEST(TelnetCodec, ARemoteCannotTurnCompressionOn) {
  TelnetCodec codec(TelnetCodec::Role::kServer);
  codec.Start();
  TakeOutbound(codec);
  const int kCompress2 = 86;
  // zlib's stream of 64 KiB of 'A': 85 bytes.
  const std::string bomb = Bytes(
      {0x78, 0x9c, 0xed, 0xc1, 0x81, 0x00, 0x00, 0x00, 0x00, 0x80, 0x20, 0xb6, 0xfd, 0xa5, 0x16,
       0xa9, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x6a, 0x1e, 0x87, 0x03, 0xd0});
  // The start of compression and the stream go in as a single read, because the rest of that same
  // read is what must be dropped.
  std::string input = "a";
  input += Bytes({IAC, SB, kCompress2, IAC, SE});
  input += bomb;
  const std::string data = Feed(codec, input);
  EXPECT_EQ(data, "a");
  // The next read passes unchanged, so neither inflating nor dropping carries over.
  EXPECT_EQ(Feed(codec, "plain"), "plain");
}

TEST(TelnetCodec, ABreakIsIacBreak) {
  TelnetCodec codec(TelnetCodec::Role::kClient);
  // The break goes out as a command, so its IAC is not doubled as a data byte of 255 would be.
  codec.SendBreak();
  EXPECT_EQ(TakeOutbound(codec), Bytes({IAC, TELNET_BREAK}));
}

}  // namespace
}  // namespace quorvel
