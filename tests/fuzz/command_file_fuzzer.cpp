// A command file of any bytes, read the way the menus read it: single keys and whole answers,
// each line expanded, until the file ends. It runs to its end or stops with a message (a
// counter reference without a number), never a crash, a hang or a line over 255 characters.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/command_file.h"
#include "expr/expression.h"
#include "fuzz_machine.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

// One file for the whole run, in a directory of its own.
const std::string& CommandFilePath() {
  static const testing::TempDir dir;
  static const std::string path = dir / "fuzz.cmd";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = fuzz::FreshProgram();
  if (std::FILE* f = std::fopen(CommandFilePath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (Text& v : p.shared.TextVariables)
    v.Clear();
  p.flags.CommandFileActive = false;
  p.flags.DisplayOn = true;
  p.commandFile = CommandFileState{};
  try {
    Text line(CommandFilePath());
    OpenCommandFile(p, false, line);
    // Each line is read once and gives at most 255 keys after its expansion: the reads are
    // bounded by the file's size, and the guard turns a reader that loops into a failure.
    for (std::size_t reads = 0; p.flags.CommandFileActive; ++reads) {
      fuzz::Require(reads <= 256 * (size + 1));
      char ch = ' ';
      Text answer;
      CommandFileGet(p, true, (reads % 3) != 0, ch, answer);
      // An answer is a Text; the line being read out is a LineText, which holds a 255
      // value between the quotes of its command, so it may pass 255.
      fuzz::Require(answer.Length() <= Text::MaxLength());
      fuzz::Require(p.commandFile.PendingLine.Length() <= LineText::MaxLength());
    }
  } catch (const pc::ProcessExit& exit) {
    fuzz::Require(exit.Status() == kNoNumberExitStatus);
  }
  fuzz::Require(p.flags.DisplayOn || p.flags.CommandFileActive);
  return 0;
}
