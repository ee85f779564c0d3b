// Any bytes as a script, run through the ASCII send from a file or inline from a command
// file, with bytes from the remote already on the line and the clock virtual, so that every
// wait ends at once. A script may loop for ever on purpose: the operator's abort (Ctrl-A)
// comes once a run has lasted a moment, as a person at the keyboard would give it, and ends
// it. So the run ends, stops with a message, or ends the program (where a number item is no
// number, or through MENU E, N or Ctrl-C with the status the script set); never a crash, a
// hang or a line over 255 characters.
//
// Scripts name files (save files, INFILE, MENU's erase and receive) and may build any name:
// the runs work in a directory of their own, and when the target runs as root the file
// accesses of each run are made as nobody, so that no name reaches a file outside that
// directory and /tmp. Nothing runs a command: no interpreter is known, and no variable of the
// environment names one.
#include <sys/fsuid.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "app/command_file.h"
#include "expr/expression.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "pc/keyboard.h"
#include "serial/settings.h"
#include "support/temp_dir.h"
#include "transfer/transfer_menus.h"

using namespace quorvel;

namespace {

constexpr uid_t kNobody = 65534;

const std::string& Directory() {
  static const testing::TempDir dir;
  static const std::string path = [] {
    const std::string made = dir.Path().string();
    if (getuid() == 0 && chown(made.c_str(), kNobody, kNobody) != 0) std::abort();
    if (chdir(made.c_str()) != 0) std::abort();
    return made;
  }();
  return path;
}

// The file accesses of one run as nobody (for root); libFuzzer's own files are written as the
// user between runs.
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

void WriteFile(const std::string& path, std::string_view bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Ctrl-A, Enter and F10 at the keyboard in turn once the run has taken 50 ms: Ctrl-A ends a
// run, Enter a line that a menu started by MENU reads from the keyboard (the line input takes
// no Ctrl-A), F10 a form (READSCR); any of them answers a message that waits for a key.
class Operator {
  static constexpr std::uint16_t kKeys[] = {pc::CharKey(0x01), pc::CharKey('\r'),
                                            pc::ExtendedKey(pc::scan::kF10)};

 public:
  explicit Operator(pc::Keyboard& keyboard)
      : thread_([this, &keyboard] {
          const auto start = std::chrono::steady_clock::now();
          std::size_t next = 0;
          while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // One key a millisecond, so that the type-ahead a message discards comes to an end.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(50))
              keyboard.Push(kKeys[next++ % std::size(kKeys)]);
          }
        }) {}
  ~Operator() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string& directory = Directory();
  FilesAsNobody nobody;
  testing::TestMachineOptions options;
  options.environment = {"COMSPEC=none"};
  options.stallLimitMs = UINT64_MAX / 2;  // waits run on in virtual time until the abort
  testing::TestMachine t(options);
  Program& p = t.program();
  CommSettings(p, '2');
  const bool inlineSource = input.ConsumeBool();
  t.com1().SetReadUnderCredit(true);
  t.Receive(input.ConsumeRandomLengthString(512));
  p.script.WaitTimeout = input.ConsumeIntegralInRange<int>(0, 3);
  const std::string script = input.ConsumeRemainingBytesAsString();

  Operator keyboardUser(t.machine().keyboard);
  try {
    if (inlineSource) {
      const std::string path = directory + "/fuzz.cmd";
      WriteFile(path, "SI\r\n" + script);
      Text line(path);
      OpenCommandFile(p, false, line);
      char unused = ' ';
      Text rest;
      CommandFileGet(p, true, false, unused, rest);  // the SI line
      if (p.flags.CommandFileActive) AsciiSend(p, true);
    } else {
      const std::string path = directory + "/fuzz.txt";
      WriteFile(path, script);
      p.console.AnswerLine = path;
      AsciiSend(p, false);
    }
  } catch (const pc::ProcessExit& exit) {
    fuzz::Require(exit.Status() == kNoNumberExitStatus || exit.Status() == p.shared.ExitCode);
  }
  fuzz::Require(p.console.CurrentLine.Length() <= Text::MaxLength());
  return 0;
}
