// The user file and a caller's log-in answer: any bytes as the file's text, then a NUL and
// the answer. A line accepts the answer or not, never a crash or a read outside the text.
// Hash settings come from the operator's own file, and a hostile cost setting would only make
// crypt(3) slow: texts with one are left out, and every input is also tried against a known
// SHA-512 line of the lowest cost.
#include <crypt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_machine.h"
#include "host/user_file.h"

using namespace quorvel;

namespace {

const std::string& KnownHashLine() {
  static const std::string line = [] {
    crypt_data data{};
    return std::string("fz,") + crypt_r("pass word", "$6$rounds=1000$fuzzsalt$", &data);
  }();
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view content = input.substr(0, nul);
  const std::string_view answer = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  auto hasHash = [](std::string_view s) {
    return s.find("$y$") != std::string_view::npos || s.find("$6$") != std::string_view::npos;
  };
  if (hasHash(content)) return 0;
  const bool accepted = UserFileTextAccepts(content, answer);
  // A plain line that is the answer itself lets it in.
  if (!answer.empty() && answer.size() <= kUserLineLength && !hasHash(answer) &&
      answer.find_first_of("\r\n\x1a") == std::string_view::npos) {
    const std::string withAnswer = std::string(answer) + "\n" + std::string(content);
    fuzz::Require(UserFileTextAccepts(withAnswer, answer));
  }
  const std::string withHash = KnownHashLine() + "\r\n" + std::string(content);
  fuzz::Require(UserFileTextAccepts(withHash, answer) == (accepted || answer == "fz,pass word"));
  return 0;
}
