// Any bytes as the HDB lock file of a device: the lock is taken only over a file that names
// no running process (and then holds this program's PID as ten digits and a newline), a file
// that names a running one keeps the program out, and one that names no process at all is
// left as it was. Never a crash, and no lock left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_machine.h"
#include "link/tty_lock.h"
#include "support/temp_dir.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing::TempDir dir;  // the lock directory, for the whole run
  const std::string name = "LCK..fuzz";
  const std::string content(reinterpret_cast<const char*>(data), size);
  dir.Write(name, content);
  std::string error;
  {
    const auto lock = link::LockFile::AcquireNamed(name, dir.Path().string(), error);
    if (lock && lock->Locked()) {
      fuzz::Require(dir.Read(name) == link::LockFileText(getpid()));
    } else {
      fuzz::Require(!error.empty());
      fuzz::Require(dir.Read(name) == content);  // another's lock, or garbage: untouched
    }
  }
  std::filesystem::remove(dir.Path() / name);
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    fuzz::Require(false && entry.exists());  // no temporary file stays behind
  return 0;
}
