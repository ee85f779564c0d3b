// Any line speed on a serial device: the termios speed constants (B115200, B3000000) cover
// the common rates; any other (28800 from a divisor of 4, 250000) is set as a number through
// the kernel's termios2 (BOTHER). Apart from the rest of the tty code because the kernel's
// termios2 header cannot be included beside the C library's <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::link {

// Sets the device's input and output speed to baud exactly, without touching its other
// settings; false (errno set) when the device does not take it.
bool SetExactSpeed(int fd, std::uint32_t baud);
// The output speed the device is set to, in bits per second.
std::optional<std::uint32_t> ReadSpeed(int fd);

}  // namespace quorvel::link
