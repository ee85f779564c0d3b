// The parts of the batch transfers that take outside text: the names a sender gives, made safe
// and never replacing a file, and block 0 of YMODEM.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/xmodem_peers.h"
#include "transfer/batch_names.h"
#include "transfer/ymodem.h"

namespace quorvel {
namespace {

using testing::InTempDir;
using testing::XmodemMachine;

// Only what follows the last slash or backslash survives, so "dir/sub/" leaves nothing and falls
// back to "received", as do ".." and the empty name. Control bytes and 0x7F are dropped, while
// bytes above them, such as the two of the UTF-8 "é", stay. A colon is dropped without cutting the
// drive letter, so "C:evil" gives "Cevil".
TEST(BatchNames, ASendersNameIsMadeSafe) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"dir/sub/", "received"},
      {"a\x01"
       "b\x1b[2Jc.bin",
       "ab[2Jc.bin"},
      {"C:evil", "Cevil"},
      {"..", "received"},
      {"  spaced  ", "spaced"},
      {"del\x7f.txt", "del.txt"},
      {"", "received"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
  };
  for (const auto& [raw, safe] : cases)
    EXPECT_EQ(SanitisedName(raw), safe) << raw;
  EXPECT_EQ(SanitisedName(std::string(300, 'n')).size(), 200u);
}

// A taken name gets the first free number after it: data.bin and data.bin.1 exist, so the file
// becomes data.bin.2. That file then counts as well, which is why DATA.BIN goes on to .3.
TEST(BatchNames, AReceivedFileNeverReplacesOne) {
  InTempDir dir;
  XmodemMachine m;
  dir.Write("data.bin", "old");
  dir.Write("data.bin.1", "older");
  pc::DosFile file;
  std::string made;
  std::string error;
  ASSERT_TRUE(CreateReceivedFile(m.program(), "data.bin", file, made, error)) << error;
  EXPECT_EQ(made, "data.bin.2");
  ASSERT_TRUE(file.Write("new"));
  // Closed before the bytes are read back, and because the same object is used for the second
  // creation.
  file.Close();
  EXPECT_EQ(dir.Read("data.bin"), "old");
  EXPECT_EQ(dir.Read("data.bin.1"), "older");
  EXPECT_EQ(dir.Read("data.bin.2"), "new");
  // Another case of an existing name is the same file on DOS's terms.
  ASSERT_TRUE(CreateReceivedFile(m.program(), "DATA.BIN", file, made, error));
  EXPECT_EQ(made, "DATA.BIN.3");
}

// Names come out in the order asked for, with patterns expanded in place. a1.txt is sent once
// although both a*.txt and its own name match it, and a name with no file is left out.
TEST(BatchNames, SendNamesAndPatterns) {
  InTempDir dir;
  XmodemMachine m;
  for (const char* name : {"a1.txt", "a2.txt", "b.bin"})
    dir.Write(name, name);
  std::vector<std::string> sent;
  for (const FileToSend& f : FilesToSend(m.program(), "  a*.txt b.bin a1.txt missing "))
    sent.push_back(f.sentName);
  EXPECT_EQ(sent, (std::vector<std::string>{"a1.txt", "a2.txt", "b.bin"}));
}

// The span only points into the string, so the string must outlive it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BatchHeader, Block0Fields) {
  struct Case {
    std::string block;
    bool ok;
    BatchHeader want;
  };
  using namespace std::string_literals;
  // The literals are split after \0 because digits following it would be read as part of the octal
  // escape, and the s suffix keeps the bytes past the NUL. The size is decimal and the time octal:
  // 14555531214 is 1706472076. A size that overflows is unknown, not clamped, and after "12x" the
  // time is not read even though 17 is octal. A block with no NUL to end the name is refused.
  const Case cases[] = {
      {"name.bin\0"
       "1025 14555531214 100644 0 3 302351"s,
       true,
       {false, "name.bin", true, 1025, true, 1706472076}},
      {"name.bin\0"
       "77"s,
       true,
       {false, "name.bin", true, 77, false, 0}},
      {"name.bin\0"s, true, {false, "name.bin", false, 0, false, 0}},
      {"name.bin\0"
       "12x 17"s,
       true,
       {false, "name.bin", true, 12, false, 0}},
      {"name.bin\0"
       "99999999999999999999999"s,
       true,
       {false, "name.bin", false, 0, false, 0}},
      {"name.bin\0"
       "5 999"s,
       true,
       {false, "name.bin", true, 5, false, 0}},  // 9 is no octal digit
      {std::string(128, '\0'), true, {true, "", false, 0, false, 0}},
      {"", true, {true, "", false, 0, false, 0}},
      {std::string(128, 'x'), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    BatchHeader h;
    ASSERT_EQ(ParseBatchHeader(Bytes(c.block), h), c.ok);
    // A refused block promises nothing about the fields.
    if (!c.ok) continue;
    EXPECT_EQ(h.endOfBatch, c.want.endOfBatch);
    EXPECT_EQ(h.name, c.want.name);
    EXPECT_EQ(h.sizeKnown, c.want.sizeKnown);
    EXPECT_EQ(h.size, c.want.size);
    EXPECT_EQ(h.timeKnown, c.want.timeKnown);
    EXPECT_EQ(h.modified, c.want.modified);
  }
}

// A carrier that goes while a transfer waits ends it at once, as a failure a script can see.
TEST(BatchTransfers, ACarrierLostEndsThem) {
  struct Case {
    const char* name;
    void (*run)(Program&);
  };
  const Case cases[] = {{"XMODEM-1K send", Xmodem1kSend},
                        {"YMODEM send", YmodemSend},
                        {"YMODEM receive", YmodemReceive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InTempDir dir;
    XmodemMachine m;
    dir.Write("out.bin", "data");
    Program& p = m.program();
    p.console.AnswerLine = "out.bin";
    const std::uint64_t dropAt = m.Now() + 2000;
    m.peer().onTick = [&] {
      if (m.Now() >= dropAt) m.peer().dcd = false;
    };
    c.run(p);
    // The hook holds dropAt by reference and dropAt is destroyed before m, so it is removed while
    // both still exist.
    m.peer().onTick = nullptr;
    EXPECT_TRUE(m.ScreenHas("Carrier lost. Aborting")) << m.Screen();
    EXPECT_TRUE(p.flags.TimeoutFlag);
    EXPECT_LT(m.Now(), dropAt + 2000) << "ended soon after the carrier went";
  }
}

}  // namespace
}  // namespace quorvel
