// An address of the calling thread's own. It tells threads apart at two instructions' cost,
// where asking for the thread's id is a call into the C library: the register file and the
// I/O pass ask it for every byte that goes through them.
#pragma once

namespace quorvel {

inline const void* ThisThreadMark() {
  static thread_local const char mark = 0;
  return &mark;
}

}  // namespace quorvel
