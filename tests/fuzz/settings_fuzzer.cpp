// The readers of what the user starts the program with: any bytes as a COM port's setting
// (devices with @SPEED, pty:, tcp:, listen:, telnet:), a listening address, a modem speed, the
// settings table's every row, and as command-line words (NUL between them). Each either gives a
// value that holds together or refuses with a line naming the variable, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_machine.h"
#include "link/settings.h"
#include "settings/command_line.h"
#include "settings/settings_table.h"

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
  // Every row of the settings table, its value from the environment and from its option.
  const std::string value(text);
  const auto& table = settings::SettingsTable();
  for (std::size_t row = 0; row < table.size(); ++row) {
    settings::Settings read;
    std::vector<settings::Origin> origins;
    error.clear();
    const char* variable = table[row].variable;
    auto lookup = [&](const char* name) -> const char* {
      return variable && std::string_view(name) == variable ? value.c_str() : nullptr;
    };
    if (!settings::ReadSettings(lookup, {}, read, origins, error))
      fuzz::Require(!error.empty());
    else
      fuzz::Require(!settings::SettingsReport(read, origins).empty());
    error.clear();
    if (!table[row].shortOption && !table[row].longOption) continue;
    if (!settings::ReadSettings([](const char*) { return nullptr; }, {{row, value}}, read, origins,
                                error))
      fuzz::Require(!error.empty());
  }

  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i)
    if (i == size || data[i] == 0) {
      words.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  const CommandLine line = ReadCommandLine(words, [](const std::string&) { return false; });
  if (line.action == CommandLine::Action::Refuse) fuzz::Require(!line.message.empty());
  if (line.action == CommandLine::Action::Run) fuzz::Require(line.words.size() <= words.size());
  return 0;
}
