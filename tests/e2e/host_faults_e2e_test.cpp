// Host mode when things go wrong for a caller: keys typed while a listing is still going out,
// and an upload onto a disk that is full (a file-size limit stands for it: a small tmpfs
// would need root).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_rig.h"

namespace quorvel::e2e {
namespace {

namespace fs = std::filesystem;

// A listing far longer than the line and the caller's side hold while the caller does not
// read (sockets, socat, its pipe): the command is still running when the keys come.
void MakeLongListing(const fs::path& dir, int files) {
  const std::string padding(100, 'n');
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i);
    std::ofstream(dir / (name + padding + ".lst"));
  }
}

TEST(HostFaultsE2e, KeysTypedDuringADirListingAreReadAfterIt) {
  HostRig rig({{"QUORVEL.USR", kPlainUsers}, {"note.txt", "typed-ahead-came-through\r\n"}});
  AppUnderTest& app = rig.app;
  MakeLongListing(app.WorkDir(), 20'000);
  auto socat = SocatCaller(rig.port);
  LogIn(app, *socat, "bob,secret");
  FilesChoice(app, *socat, "l");
  socat->Await(app, "f00000n");  // the listing has begun: the command runs
  // The next menu's answers, typed ahead: the main menu's F, the files menu's T, the name.
  socat->Send("f\rt\rnote.txt\r");
  socat->Await(app, "20001 File(s)", milliseconds(120'000));  // and the note
  socat->Await(app, "typed-ahead-came-through", milliseconds(30'000));
  LogOffAndEnd(rig, *socat);
}

// The program's own files may grow to this size; the upload is bigger.
constexpr rlim_t kFileSizeLimit = 16 * 1024;

// The limit is set for the program as it starts (it inherits it), and is this process's own
// only meanwhile.
class FileSizeLimitForTheProgram {
 public:
  FileSizeLimitForTheProgram() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = kFileSizeLimit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimitForTheProgram() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimitForTheProgram(const FileSizeLimitForTheProgram&) = delete;
  FileSizeLimitForTheProgram& operator=(const FileSizeLimitForTheProgram&) = delete;

 private:
  rlimit saved_{};
};

// What the caller sends after the disk filled is not read as answers: a line "l" would log
// the caller off, and "e" with a command line would run it.
TEST(HostFaultsE2e, AnAsciiUploadOntoAFullDiskIsToldRemovedAndLogged) {
  std::unique_ptr<HostRig> made;
  {
    FileSizeLimitForTheProgram limit;
    made = std::make_unique<HostRig>(
        std::vector<std::pair<std::string, std::string>>{{"QUORVEL.USR", kPlainUsers}});
  }
  HostRig& rig = *made;
  AppUnderTest& app = rig.app;
  auto socat = SocatCaller(rig.port);
  LogIn(app, *socat, "bob,secret");
  FilesChoice(app, *socat, "u", "big.txt", "y");
  socat->Await(app, "YOU HAVE 30 SECONDS TO START SENDING FILE.\r\n");
  std::string upload;
  while (upload.size() < 3 * kFileSizeLimit) {
    upload += "a line of the upload that fills the disk before its end\r\n";
    upload += "l\r\ne\r\ntouch ran-from-the-upload\r\n";
  }
  socat->Send(upload);
  socat->Await(app, "FILE NOT RECEIVED\r\n", milliseconds(60'000));
  EXPECT_FALSE(fs::exists(app.WorkDir() / "big.txt")) << "no part of a file under the name";
  const std::string log = LogOffAndEnd(rig, *socat);
  EXPECT_FALSE(fs::exists(app.WorkDir() / "ran-from-the-upload"));
  EXPECT_EQ(Occurrences(log, "Logged off."), 1) << log;
  ExpectLogLines(
      log, {"YOU HAVE 30 SECONDS TO START SENDING FILE.", "FILE NOT RECEIVED", "Logged off."});
  EXPECT_EQ(log.find("FILE RECEIVED"), std::string::npos) << log;
}

}  // namespace
}  // namespace quorvel::e2e
