/*
 * Reads the device's termios2 and, to set a speed, writes it back with only the speed changed.
 */
#include "link/tty_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would bring the C library's termios beside the kernel's.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace quorvel::link {

bool SetExactSpeed(int fd, std::uint32_t baud) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // The input rate has its own bits, IBSHIFT higher; both are cleared first because BOTHER is ORed
  // in.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

std::optional<std::uint32_t> ReadSpeed(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  return t.c_ospeed;
}

}  // namespace quorvel::link
