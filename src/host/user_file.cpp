#include "host/user_file.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

#include "app/program.h"

namespace quorvel {
namespace {

constexpr std::string_view kHashPrefixes[] = {"$y$", "$6$"};
constexpr std::size_t kCompareSpan = 255;

bool IsHash(std::string_view text) {
  return std::any_of(std::begin(kHashPrefixes), std::end(kHashPrefixes),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// Looks at every position of the span whatever differs where, so that the time does not
// tell how much of a guess was right.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const std::size_t span = std::max({kCompareSpan, a.size(), b.size()});
  unsigned difference = a.size() != b.size() ? 1u : 0u;
  for (std::size_t i = 0; i < span; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= x ^ y;
  }
  return difference == 0;
}

// crypt(3) of the password with the setting (a hash or a salt); empty when it fails.
std::string Crypt(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  const std::string key(password);
  const char* hashed = crypt_r(key.c_str(), setting, data.get());
  // libxcrypt reports a failure as a text beginning with '*', never a valid hash.
  if (!hashed || hashed[0] == '*') return {};
  return hashed;
}

}  // namespace

bool UserLineAccepts(std::string_view line, std::string_view answer) {
  answer = answer.substr(0, kUserLineLength);
  const std::size_t comma = line.find(',');
  if (comma != std::string_view::npos && IsHash(line.substr(comma + 1))) {
    const std::string hash(line.substr(comma + 1));
    const std::size_t answerComma = answer.find(',');
    const bool hasComma = answerComma != std::string_view::npos;
    const std::string_view password = hasComma ? answer.substr(answerComma + 1) : "";
    // The hash is worked out whether or not the name matches, for the same time either way.
    const std::string hashed = Crypt(password, hash.c_str());
    const bool nameMatches =
        ConstantTimeEqual(line.substr(0, comma), answer.substr(0, answerComma));
    const bool passwordMatches = !hashed.empty() && ConstantTimeEqual(hashed, hash);
    // crypt(3) would read a password only up to a NUL: one with a NUL matches nothing.
    const bool whole = password.find('\0') == std::string_view::npos;
    return hasComma & whole & nameMatches & passwordMatches;
  }
  return ConstantTimeEqual(line.substr(0, kUserLineLength), answer);
}

bool UserFileTextAccepts(std::string_view content, std::string_view answer) {
  content = content.substr(0, content.find('\x1a'));  // a text file ends at Ctrl-Z
  bool accepted = false;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    accepted |= UserLineAccepts(line, answer);
  }
  return accepted;
}

bool UserFileAccepts(Program& p, std::string_view answer) {
  pc::DosFile file;
  if (p.pc.dos.OpenRead(kUserFileName, file) != pc::dos::kOk) return false;
  std::string content;
  std::uint8_t buffer[4096];
  for (std::size_t n; (n = file.Read(buffer, sizeof buffer)) > 0;)
    content.append(reinterpret_cast<const char*>(buffer), n);
  file.Close();
  return UserFileTextAccepts(content, answer);
}

bool MakeUserLine(std::string_view name, std::string_view password, std::string& line,
                  std::string& error) {
  // What a caller can type at the prompt: printable characters, the line input takes no
  // others (and stores at most 80 characters of the answer).
  auto typable = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  };
  if (name.empty() || name.find(',') != std::string_view::npos || !typable(name)) {
    error = "the user name must not be empty and holds printable characters but no comma";
    return false;
  }
  if (password.empty() || !typable(password)) {
    error = "the password must not be empty and holds printable characters only";
    return false;
  }
  if (name.size() + 1 + password.size() > kUserLineLength) {
    error = "the user name, the comma and the password together must not pass 80 characters";
    return false;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) {
    error = "no salt could be made for yescrypt";
    return false;
  }
  const std::string hash = Crypt(password, salt);
  if (hash.empty()) {
    error = "crypt(3) could not hash the password";
    return false;
  }
  line = std::string(name) + "," + hash;
  return true;
}

}  // namespace quorvel
