// A TCP port for a test's listener or caller on the loopback address.
#pragma once

#include <cstdint>

namespace quorvel::testing {

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

}  // namespace quorvel::testing
