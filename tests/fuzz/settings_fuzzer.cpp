// The readers of what the user starts the program with: any bytes as a COM port's setting
// (devices with @SPEED, pty:, tcp:, listen:, telnet:), a listening address, a modem speed, the
// 8-bit setting, and as command-line words (NUL between them). Each either gives a value
// that holds together or refuses with a line naming the variable, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz_machine.h"
#include "link/settings.h"
#include "terminal/terminal_state.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto setting = link::ParseLinkSetting("QUORVEL_COM1", text, error)) {
    if (setting->kind == link::LinkSetting::Kind::kDevice) {
      fuzz::Require(!setting->path.empty() && setting->path.front() == '/');
      fuzz::Require(setting->path.size() <= text.size());
    } else {
      fuzz::Require(setting->speed == 0);
    }
  } else {
    fuzz::Require(error.rfind("QUORVEL_COM1=", 0) == 0);
  }
  error.clear();
  if (!link::ParseListenAddress("QUORVEL_MODEM_LISTEN", text, error)) fuzz::Require(!error.empty());
  error.clear();
  if (auto speed = link::ParseModemSpeed("QUORVEL_MODEM_SPEED", text, error))
    fuzz::Require(*speed > 0);
  else
    fuzz::Require(!error.empty());
  error.clear();
  const std::string value(text);
  if (!terminal::ReadEightBitSetting(value.c_str(), error)) fuzz::Require(!error.empty());

  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i)
    if (i == size || data[i] == 0) {
      words.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  const CommandLine line = ReadCommandLine(words);
  if (line.action == CommandLine::Action::Refuse) fuzz::Require(!line.message.empty());
  if (line.action == CommandLine::Action::Run) fuzz::Require(line.words.size() <= words.size());
  return 0;
}
