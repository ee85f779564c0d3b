// What the terminal benchmarks send down the line: mixed text and a bulletin board's ANSI
// traffic, each ending in a marker line that the clock stops on, and the writer that sends
// it from the far end as fast as the reader takes it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace quorvel::bench {

// The streams' numbers: the same from a seed on every run and machine.
struct Numbers {
  std::uint32_t seed;
  std::uint32_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  }
};

// Lines of words, numbers and punctuation of every length up to 120 (so some wrap), now and
// then a TAB or an empty line, ended by CR LF; the last line is the marker, on a line of its
// own (the line before it may be cut short), so that it never wraps.
inline std::string MixedText(std::size_t size, const std::string& marker) {
  static const char* const kWords[] = {
      "the",  "line", "QUORVEL", "modem", "CONNECT",  "2400",  "baud",    "login:", "Password",
      "file", "sent", "(12%)",   "ok.",   "ERROR",    "x=42;", "[ready]", "a",      "of",
      "and",  "data", "0x1F",    "-->",   "terminal", "host",  "menu",    "#7",     "END"};
  std::string text;
  text.reserve(size);
  Numbers next{12345u};
  const std::string last = "\r\n" + marker + "\r\n";
  while (text.size() + last.size() < size) {
    const std::size_t length = next() % 121;
    std::string line;
    while (line.size() < length) {
      if (!line.empty()) line += next() % 11 == 0 ? '\t' : ' ';
      line += kWords[next() % (sizeof kWords / sizeof kWords[0])];
    }
    line += "\r\n";
    text += line.substr(0, size - last.size() - text.size());
  }
  text += last;
  return text;
}

// A board's traffic: every line placed by position or moved to, in colours, with clears of
// the line and now and then of the screen, inserted and deleted lines; the marker comes last
// on a cleared screen, at the top.
inline std::string AnsiText(std::size_t size, const std::string& marker) {
  static const char* const kWords[] = {"Messages", "Files",   "Doors", "Goodbye", "[M]ail",
                                       "NEW",      "QUORVEL", "board", "caller",  "#42",
                                       "Sysop",    "2400",    "baud",  "online",  "menu"};
  std::string text;
  text.reserve(size + 64);
  Numbers next{54321u};
  const std::string last = "\x1b[0m\x1b[2J\x1b[H" + marker + "\r\n";
  while (text.size() + last.size() < size) {
    std::string piece;
    switch (next() % 8) {
      case 0:
        piece =
            "\x1b[" + std::to_string(1 + next() % 24) + ";" + std::to_string(1 + next() % 40) + "H";
        break;
      case 1:
        piece = "\x1b[" + std::to_string(1 + next() % 5) + "ABCD"[next() % 4];
        break;
      case 2:
        piece = "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + ";" +
                std::to_string(40 + next() % 8) + "m";
        break;
      case 3:
        piece = "\x1b[K";
        break;
      case 4:
        piece = next() % 40 == 0 ? "\x1b[2J\x1b[H" : (next() % 2 ? "\x1b[L" : "\x1b[M");
        break;
      default:
        for (int words = 1 + static_cast<int>(next() % 4); words > 0; --words) {
          piece += kWords[next() % (sizeof kWords / sizeof kWords[0])];
          piece += ' ';
        }
        if (next() % 3 == 0) piece += "\r\n";
        break;
    }
    text += piece;
  }
  text += last;
  return text;
}

// Writes the whole text to a non-blocking fd from a thread of its own, as fast as the reader
// takes it. DoneAt() is when the last write returned; with drained() given, DrainedAt() is
// the start of the first run of checks of it (every 50 us) that held for half a millisecond:
// queues that are empty between a relay's read and its write do not count as drained.
class StreamWriter {
 public:
  using Clock = std::chrono::steady_clock;

  StreamWriter(int fd, const std::string& text, std::function<bool()> drained = {})
      : thread_([this, fd, &text, drained = std::move(drained)] {
          std::size_t done = 0;
          while (done < text.size()) {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n > 0) {
              done += static_cast<std::size_t>(n);
              continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd out{fd, POLLOUT, 0};
            poll(&out, 1, 100);
          }
          doneAt_ = drainedAt_ = Clock::now();
          if (!drained) return;
          const Clock::time_point end = doneAt_ + std::chrono::minutes(5);
          bool holding = false;
          for (Clock::time_point now = doneAt_; now < end; now = Clock::now()) {
            if (!drained()) {
              holding = false;
            } else if (!holding) {
              holding = true;
              drainedAt_ = now;
            } else if (now - drainedAt_ >= std::chrono::microseconds(500)) {
              return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~StreamWriter() { Join(); }
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Only after Join.
  Clock::time_point DoneAt() const { return doneAt_; }
  Clock::time_point DrainedAt() const { return drainedAt_; }

 private:
  Clock::time_point doneAt_{};
  Clock::time_point drainedAt_{};
  std::thread thread_;  // last: it starts once the fields above are there
};

}  // namespace quorvel::bench
