// What a wait of the program needs of a link beyond the Link itself: a read that sleeps until
// bytes come, for a wait with nothing else to watch. The byte wakes the thread straight into
// the read, where a poll would need a return and a read after it. A serial device offers it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::pc {

class SleepingRead {
 public:
  virtual bool CanWaitInRead() const = 0;
  // Returns how many bytes it took, 0 when a signal ended it first, or -1 when the link could
  // not be read so (then Read says why, and CanWaitInRead is false from then on).
  virtual long ReadWaiting(std::uint8_t* buffer, std::size_t max) = 0;

 protected:
  ~SleepingRead() = default;
};

}  // namespace quorvel::pc
