// File names between the PC's code page and UTF-8, on any bytes: a name read from the disk
// (any bytes Linux allows) becomes code-page text, and a code-page name becomes UTF-8 that
// comes back unchanged; wildcard matching of any pattern against any name ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_machine.h"
#include "pc/cp437.h"
#include "pc/dos.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string dos = pc::Utf8ToCp437(bytes);
  fuzz::Require(dos.size() <= bytes.size());
  fuzz::Require(pc::Utf8ToCp437(pc::Cp437ToUtf8(bytes)) == bytes);
  const std::size_t split = bytes.find('\n');
  if (split != std::string_view::npos)
    pc::DosNameMatches(bytes.substr(0, split), pc::Utf8ToCp437(bytes.substr(split + 1)));
  return 0;
}
