// A function-key file of any bytes: ten texts of at most 64 characters come out, none holding
// a line end or the Ctrl-Z that ends the file, and no input crashes or hangs the reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_machine.h"
#include "support/temp_dir.h"
#include "terminal/terminal_mode.h"

using namespace quorvel;

namespace {

// One file for the whole run, in a directory of its own that goes when the run ends; its
// name fits the 32 characters of the key file's name when TMPDIR is short.
const std::string& KeyFilePath() {
  static const testing::TempDir dir;
  static const std::string path = dir / "F.KEY";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Program& p = fuzz::FreshProgram();
  if (std::FILE* f = std::fopen(KeyFilePath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  p.terminal.FunctionKeyFileName = KeyFilePath();
  fuzz::Require(p.terminal.FunctionKeyFileName.View() == KeyFilePath());
  LoadFunctionKeys(p);
  for (std::size_t key = 1; key <= 10; ++key) {
    const std::string_view text = p.terminal.FunctionKeyTexts[key].View();
    fuzz::Require(text.size() <= 64);
    fuzz::Require(text.find_first_of("\r\n\x1a") == std::string_view::npos);
  }
  return 0;
}
