// The link settings from the environment, and the lock files that keep serial programs out of
// each other's way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/cleanup.h"
#include "link/settings.h"
#include "link/tty_lock.h"
#include "settings/settings_table.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using link::LinkSetting;
using Kind = LinkSetting::Kind;

// The link settings, as the settings table reads them from an environment that holds only
// these variables.
std::optional<link::LinkSettings> ReadFrom(const std::map<std::string, std::string>& environment,
                                           std::string& error) {
  // Returns nullptr for a name the map lacks, as getenv does, but a pointer to "" for one that is
  // set and empty, so the reader under test meets the two as different inputs. The pointers lead
  // into the caller's map, which outlives the ReadSettings call.
  auto lookup = [&](const char* name) -> const char* {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  };
  settings::Settings read;
  std::vector<settings::Origin> origins;
  // One bad variable fails the whole reading: the caller gets no settings at all and finds the
  // reason in error.
  if (!settings::ReadSettings(lookup, {}, read, origins, error)) return std::nullopt;
  return read.links;
}

TEST(LinkSettings, EachFormOfAComPortValue) {
  // In a row with an error only value and error count: the loop moves on before it compares kind,
  // path or address.
  struct Case {
    const char* value;
    Kind kind;
    const char* path;
    const char* address;  // HostPort::Text(), or "" for none
    const char* error;    // a part of the message, or nullptr when the value is good
  };
  // The port rows stand just outside the range: 0 and 65536 are refused where 1 to 65535 pass.
  // "tcp:::1:23" is an IPv6 address without brackets, where the colon before the port cannot be
  // told from those of the address. "Modem" shows that the words are matched by case.
  const Case cases[] = {
      {"modem", Kind::kModem, "", "", nullptr},
      {"none", Kind::kNone, "", "", nullptr},
      {"/dev/ttyUSB0", Kind::kDevice, "/dev/ttyUSB0", "", nullptr},
      {"/dev/serial/by-id/usb-FTDI-if00", Kind::kDevice, "/dev/serial/by-id/usb-FTDI-if00", "",
       nullptr},
      {"pty:/tmp/quorvel-com1", Kind::kPty, "/tmp/quorvel-com1", "", nullptr},
      {"pty:relative/link", Kind::kPty, "relative/link", "", nullptr},
      {"tcp:bbs.example.org:23", Kind::kTcp, "", "bbs.example.org:23", nullptr},
      {"tcp:[::1]:2323", Kind::kTcp, "", "[::1]:2323", nullptr},
      {"telnet:127.0.0.1:2323", Kind::kTelnet, "", "127.0.0.1:2323", nullptr},
      {"listen:2323", Kind::kListen, "", "127.0.0.1:2323", nullptr},  // loopback by default
      {"listen:0.0.0.0:2323", Kind::kListen, "", "0.0.0.0:2323", nullptr},
      {"listen:[::]:2323", Kind::kListen, "", "[::]:2323", nullptr},
      {"listen:localhost:2323", Kind::kListen, "", "localhost:2323", nullptr},
      {"Modem", Kind::kNone, "", "", "not a form this program knows"},
      {"ttyUSB0", Kind::kNone, "", "", "not a form this program knows"},
      {"pty:", Kind::kNone, "", "", "LINKPATH is missing"},
      {"tcp:bbs.example.org", Kind::kNone, "", "", "the :PORT is missing"},
      {"tcp:bbs.example.org:0", Kind::kNone, "", "", "1 to 65535"},
      {"tcp:bbs.example.org:65536", Kind::kNone, "", "", "1 to 65535"},
      {"tcp::23", Kind::kNone, "", "", "the host is missing"},
      {"tcp:::1:23", Kind::kNone, "", "", "in [ ]"},
      {"telnet:bbs;rm -rf:23", Kind::kNone, "", "", "no host name has"},
      {"listen:", Kind::kNone, "", "", "the PORT is missing"},
      {"listen:http", Kind::kNone, "", "", "1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    auto setting = link::ParseLinkSetting("QUORVEL_COM1", c.value, error);
    if (c.error) {
      ASSERT_FALSE(setting);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // With a start position of 0, rfind can match only at the very beginning, so this checks a
      // prefix. For the value "pty:" the message must begin "QUORVEL_COM1=pty:: ", the first colon
      // being the value's own.
      EXPECT_EQ(error.rfind(std::string("QUORVEL_COM1=") + c.value + ": ", 0), 0u) << error;
      EXPECT_NE(error.find("pty:LINKPATH, tcp:HOST:PORT, listen:[ADDR:]PORT, telnet:HOST:PORT"),
                std::string::npos)
          << "the message names the accepted forms: " << error;
      // The setting is empty here, so the dereferences below must not be reached.
      continue;
    }
    ASSERT_TRUE(setting) << error;
    EXPECT_EQ(setting->kind, c.kind);
    EXPECT_EQ(setting->path, c.path);
    // The address is turned into text only for rows that expect one; a row with "" leaves it
    // unread.
    EXPECT_EQ(*c.address ? setting->address.Text() : "", c.address);
  }
}

// DEVICE@SPEED fixes the device's line speed; an '@' that digits do not follow is the path's.
TEST(LinkSettings, ADeviceMayHaveAFixedSpeed) {
  // A speed of 0 stands for a value that fixes none, which is why "@0" must be an error and not a
  // silent way to say the same.
  struct Case {
    const char* value;
    const char* path;
    std::uint32_t speed;
    const char* error;
  };
  // "/dev/odd@name" keeps its '@' and stays whole as the path, with speed 0. 99999999999 is past
  // the 4294967295 that 32 bits hold; cut down it would pass as 1215752191, so the parser has to
  // refuse it before it narrows the number.
  const Case cases[] = {
      {"/dev/ttyUSB0@115200", "/dev/ttyUSB0", 115200, nullptr},
      {"/dev/serial/by-id/usb-FTDI-if00@250000", "/dev/serial/by-id/usb-FTDI-if00", 250000,
       nullptr},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", 0, nullptr},
      {"/dev/odd@name", "/dev/odd@name", 0, nullptr},
      {"/dev/ttyUSB0@0", "", 0, "a whole number of bits per second"},
      {"/dev/ttyUSB0@99999999999", "", 0, "a whole number of bits per second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    auto setting = link::ParseLinkSetting("QUORVEL_COM1", c.value, error);
    if (c.error) {
      ASSERT_FALSE(setting);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(setting) << error;
    EXPECT_EQ(setting->kind, Kind::kDevice);
    EXPECT_EQ(setting->path, c.path);
    EXPECT_EQ(setting->speed, c.speed);
  }
}

TEST(LinkSettings, TheEnvironmentWithItsDefaults) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    Kind com1;
    Kind com2;
    const char* listen;  // "" for none
    std::uint32_t speed;
    const char* error;
  };
  // With nothing set, COM1 is the modem and COM2 has no link. The last row depends on that
  // default: it sets only COM2 to modem, which makes two modems, and one listening address cannot
  // serve both. In the "host:" row the doubled colon is the value's own followed by the one that
  // ends the prefix.
  const Case cases[] = {
      {"nothing set", {}, Kind::kModem, Kind::kNone, "", 0, nullptr},
      {"empty values are unset",
       {{"QUORVEL_COM1", ""}, {"QUORVEL_MODEM_LISTEN", ""}},
       Kind::kModem,
       Kind::kNone,
       "",
       0,
       nullptr},
      {"both ports",
       {{"QUORVEL_COM1", "/dev/ttyS0"}, {"QUORVEL_COM2", "modem"}},
       Kind::kDevice,
       Kind::kModem,
       "",
       0,
       nullptr},
      {"listening on loopback",
       {{"QUORVEL_MODEM_LISTEN", "2323"}},
       Kind::kModem,
       Kind::kNone,
       "127.0.0.1:2323",
       0,
       nullptr},
      {"listening everywhere",
       {{"QUORVEL_MODEM_LISTEN", "0.0.0.0:2323"}},
       Kind::kModem,
       Kind::kNone,
       "0.0.0.0:2323",
       0,
       nullptr},
      {"a speed", {{"QUORVEL_MODEM_SPEED", "2400"}}, Kind::kModem, Kind::kNone, "", 2400, nullptr},
      {"a bad COM2",
       {{"QUORVEL_COM2", "serial"}},
       Kind::kNone,
       Kind::kNone,
       "",
       0,
       "QUORVEL_COM2=serial: "},
      {"a bad listen address",
       {{"QUORVEL_MODEM_LISTEN", "host:"}},
       Kind::kNone,
       Kind::kNone,
       "",
       0,
       "QUORVEL_MODEM_LISTEN=host:: the port must be"},
      {"a bad speed",
       {{"QUORVEL_MODEM_SPEED", "fast"}},
       Kind::kNone,
       Kind::kNone,
       "",
       0,
       "QUORVEL_MODEM_SPEED=fast: "},
      {"a zero speed",
       {{"QUORVEL_MODEM_SPEED", "0"}},
       Kind::kNone,
       Kind::kNone,
       "",
       0,
       "QUORVEL_MODEM_SPEED=0: "},
      {"two modems cannot share the calls",
       {{"QUORVEL_COM2", "modem"}, {"QUORVEL_MODEM_LISTEN", "2323"}},
       Kind::kNone,
       Kind::kNone,
       "",
       0,
       "only one can take the calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto settings = ReadFrom(c.environment, error);
    if (c.error) {
      ASSERT_FALSE(settings);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->ports[0].kind, c.com1);
    EXPECT_EQ(settings->ports[1].kind, c.com2);
    // A missing address becomes "", so this fails both when an expected address is absent and when
    // one turns up that the row did not ask for.
    EXPECT_EQ(settings->modemListen ? settings->modemListen->Text() : "", c.listen);
    EXPECT_EQ(settings->modemSpeed, c.speed);
  }
}

TEST(LinkSettings, ALinkThatCannotBeOpenedNamesTheVariableAndLeavesNothingOpen) {
  testing::InTempDir dir;
  struct Case {
    std::map<std::string, std::string> environment;
    const char* error;
  };
  // One plain file serves two rows: as a COM2 path it exists but is no terminal, and as a pty link
  // path its place is already taken.
  const std::string existing = (dir.Path() / "taken").string();
  dir.Write("taken", "a file");
  const Case cases[] = {
      {{{"QUORVEL_COM1", "/nonexistent/ttyUSB9"}},
       "QUORVEL_COM1=/nonexistent/ttyUSB9: cannot use /nonexistent/ttyUSB9: No such file"},
      {{{"QUORVEL_COM2", existing}}, "not a serial device"},
      {{{"QUORVEL_COM2", "pty:" + existing}}, "already exists"},
      {{{"QUORVEL_COM1", "pty:/nonexistent/dir/link"}}, "cannot create the link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    auto settings = ReadFrom(c.environment, error);
    // The values are all well formed, so reading them must succeed; the failure under test comes
    // only when the links are opened.
    ASSERT_TRUE(settings) << error;
    pc::VirtualClock clock;
    link::OpenOptions options;
    // Lock files go to the temporary directory, where the loop below can see any that a failed
    // opening leaves, and the system's own lock directory is not touched.
    options.tty.lockDirectory = dir.Path().string();
    EXPECT_FALSE(link::OpenLinks(*settings, clock, options, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refused pty link must neither replace nor empty the file that was in its place.
    EXPECT_EQ(dir.Read("taken"), "a file");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(entry.path().filename(), "taken") << "a lock file stayed behind";
  }
}

TEST(TtyLock, NamesFollowTheResolvedDevice) {
  EXPECT_EQ(link::LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(link::LockFileName("/dev/ttyS0"), "LCK..ttyS0");
  // The part below /dev is kept whole and its slash becomes '_', since a file name cannot hold
  // one: pts/3 gives pts_3.
  EXPECT_EQ(link::LockFileName("/dev/pts/3"), "LCK..pts_3");
  using Names = std::vector<std::string>;
  EXPECT_EQ(link::LockFileNames("/dev/ttyUSB0", "/dev/ttyUSB0"), Names{"LCK..ttyUSB0"});
  // Both spellings lead to the same name, and a name that comes up twice is listed once.
  EXPECT_EQ(link::LockFileNames("/dev//./ttyUSB0", "/dev/ttyUSB0"), Names{"LCK..ttyUSB0"});
  // The resolved device's name comes first, then the last component of the path as given, so a
  // program that locks by either name meets the lock.
  EXPECT_EQ(link::LockFileNames("/dev/serial/by-id/usb-FTDI_X-if00", "/dev/ttyUSB0"),
            (Names{"LCK..ttyUSB0", "LCK..usb-FTDI_X-if00"}));
  EXPECT_EQ(link::LockFileNames("/dev/modem", "/dev/pts/3"), (Names{"LCK..pts_3", "LCK..modem"}));
  // A link outside the device directory locks the device alone: /tmp/a/shell and
  // /tmp/b/shell are not one device.
  EXPECT_EQ(link::LockFileNames("/tmp/a/shell", "/dev/pts/3"), Names{"LCK..pts_3"});
  EXPECT_EQ(link::LockFileNames("/srv/dev/ttyS0", "/dev/ttyS0"), Names{"LCK..ttyS0"});
  // The third argument moves the device directory to /srv/dev. The link x now lies inside it, so
  // its name is locked too, unlike /tmp/a/shell above.
  EXPECT_EQ(link::LockFileNames("/srv/dev/by-id/x", "/dev/ttyS0", "/srv/dev"),
            (Names{"LCK..ttyS0", "LCK..x"}));
  // The process id is right-aligned in ten columns and ended by a newline: six spaces, four digits
  // and the newline make the 11 bytes checked next.
  EXPECT_EQ(link::LockFileText(1234), "      1234\n");
  EXPECT_EQ(link::LockFileText(1234).size(), 11u);
}

// A process id that does not run: a child that has been reaped.
pid_t DeadPid() {
  pid_t child = fork();
  // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from the
  // test process.
  if (child == 0) _exit(0);
  // Until it is reaped the child is a zombie whose id still counts as existing, so the wait is
  // what makes the id dead.
  waitpid(child, nullptr, 0);
  return child;
}

TEST(TtyLock, TakesHonoursAndGivesBackTheHdbLock) {
  testing::InTempDir dir;
  const std::string lockDir = dir.Path().string();
  const std::string ours = link::LockFileText(getpid());
  struct Case {
    const char* name;
    std::string existing;  // the lock file before, "" for none
    bool granted;
    const char* error;
  };
  // The parent stands for another live process. (1 << 32) + getppid() cut to 32 bits is exactly
  // the parent's id, so a careless reader would refuse that stale lock. The longer number
  // overflows a 64-bit long too; clamped to the largest long and then cut, it becomes -1, which
  // kill takes as every process it may signal.
  const Case cases[] = {
      {"no lock", "", true, nullptr},
      {"a stale lock of a dead process", link::LockFileText(DeadPid()), true, nullptr},
      {"a stale lock in the old short form", std::to_string(DeadPid()) + "\n", true, nullptr},
      // Numbers that no process id can be: cut down to a pid_t, a live one or all of them.
      {"a PID past pid_t", std::to_string((1LL << 32) + getppid()) + "\n", true, nullptr},
      {"a PID past long", "99999999999999999999999\n", true, nullptr},
      {"a live process", link::LockFileText(getppid()), false, "in use by process"},
      {"ourselves (the other port)", ours, false, "this program"},
      {"a lock naming nobody", "garbage\n", false, "names no process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = lockDir + "/LCK..ttyUSB7";
    // An empty text means that no file is written, not that an empty lock file exists.
    if (!c.existing.empty()) dir.Write("LCK..ttyUSB7", c.existing);
    std::string error;
    {
      // The inner block ends the lock's life before the directory is checked, so the checks after
      // it see what the release did.
      auto lock = link::LockFile::Acquire("/dev/ttyUSB7", lockDir, error);
      ASSERT_EQ(static_cast<bool>(lock), c.granted) << error;
      if (c.granted) {
        EXPECT_TRUE(lock->Locked());
        // For the stale rows this shows that the dead process's text was replaced by ours, not
        // merely tolerated.
        EXPECT_EQ(dir.Read("LCK..ttyUSB7"), ours);
      } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(dir.Read("LCK..ttyUSB7"), c.existing) << "another's lock is left alone";
      }
    }
    EXPECT_EQ(std::filesystem::exists(path), !c.granted) << "ours is removed, theirs stays";
    // Clears the refused rows' file for the next row and does nothing where it is already gone.
    // Whatever the loop then finds was left by the taking or the release of the lock, under
    // another name.
    std::filesystem::remove(path);
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST(TtyLock, AnotherProgramsLockIsNotRemovedWhenOursIsReplaced) {
  testing::InTempDir dir;
  std::string error;
  auto lock = link::LockFile::Acquire("/dev/ttyUSB7", dir.Path().string(), error);
  ASSERT_TRUE(lock) << error;
  const std::string theirs = link::LockFileText(getppid());
  // Overwrites the file while our lock object still lives, as if another program had taken the
  // lock over. The release must therefore look at whose lock the file is before it removes it.
  dir.Write("LCK..ttyUSB7", theirs);
  lock.reset();
  EXPECT_EQ(dir.Read("LCK..ttyUSB7"), theirs);
}

TEST(TtyLock, TheEmergencyExitRemovesOurLockFile) {
  testing::InTempDir dir;
  std::string error;
  auto lock = link::LockFile::Acquire("/dev/ttyUSB7", dir.Path().string(), error);
  ASSERT_TRUE(lock) << error;
  // Runs while the lock is still held, so the file must go without the lock's destructor. That
  // destructor runs later, at the end of the test, and finds no file.
  link::RunEmergencyCleanup();
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "LCK..ttyUSB7"));
}

TEST(TtyLock, WithoutAWritableLockDirectoryFlockAloneGuards) {
  std::string error;
  auto lock = link::LockFile::Acquire("/dev/ttyUSB7", "/nonexistent/lock", error);
  // Having no place for a lock file is not a refusal: the lock is granted, and Locked() being
  // false tells the caller that no file backs it.
  ASSERT_TRUE(lock) << error;
  EXPECT_FALSE(lock->Locked());
}

}  // namespace
}  // namespace quorvel
