// The program the fuzz targets run on: one test machine for the whole run, with the state
// that one input may change put back before the next.
#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "support/test_machine.h"

namespace quorvel::fuzz {

inline testing::TestMachine& Machine() {
  static testing::TestMachine* machine = new testing::TestMachine();  // lives for the run
  return *machine;
}

// A fresh screen with the cursor at the top, so that messages cost the same every time.
inline Program& FreshProgram() {
  testing::TestMachine& t = Machine();
  t.pc().crt.Window(1, 1, 80, 25);
  t.pc().crt.ClrScr();
  return t.program();
}

// A property that must hold for every input; a failure is reported to libFuzzer as a crash.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

// For a target whose input may name any file: its file accesses are made as nobody while an
// object lives, when the run is root's (libFuzzer's own files are written as root between
// runs; tools/fuzz lets nobody write the findings). The directory the runs work in belongs to
// nobody, so that no name reaches a file outside it and /tmp.
constexpr uid_t kNobody = 65534;

class FilesAsNobody {
 public:
  FilesAsNobody() : root_(getuid() == 0) {
    if (root_) {
      setfsgid(kNobody);
      setfsuid(kNobody);
    }
  }
  ~FilesAsNobody() {
    if (root_) {
      setfsuid(0);
      setfsgid(0);
    }
  }
  FilesAsNobody(const FilesAsNobody&) = delete;
  FilesAsNobody& operator=(const FilesAsNobody&) = delete;

 private:
  bool root_;
};

// Makes the directory nobody's (for root) and the current one.
inline void WorkIn(const std::string& directory) {
  if (getuid() == 0 && chown(directory.c_str(), kNobody, kNobody) != 0) std::abort();
  if (chdir(directory.c_str()) != 0) std::abort();
}

}  // namespace quorvel::fuzz
