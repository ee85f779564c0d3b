// The BIOS keyboard buffer: 16-bit key codes, scan code in the high byte and the character in
// the low byte (0 for an extended key such as F1 or an arrow).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorvel::pc {

namespace scan {
constexpr std::uint8_t kF1 = 0x3B;  // F1..F10 are 0x3B..0x44
constexpr std::uint8_t kF10 = 0x44;
constexpr std::uint8_t kHome = 0x47;
constexpr std::uint8_t kUp = 0x48;
constexpr std::uint8_t kPageUp = 0x49;
constexpr std::uint8_t kLeft = 0x4B;
constexpr std::uint8_t kRight = 0x4D;
constexpr std::uint8_t kEnd = 0x4F;
constexpr std::uint8_t kDown = 0x50;
constexpr std::uint8_t kPageDown = 0x51;
constexpr std::uint8_t kInsert = 0x52;
constexpr std::uint8_t kDelete = 0x53;
}  // namespace scan

constexpr std::uint16_t ExtendedKey(std::uint8_t scanCode) {
  return static_cast<std::uint16_t>(scanCode << 8);
}
constexpr std::uint16_t CharKey(std::uint8_t ch) {
  return ch;
}

class Keyboard {
 public:
  void Push(std::uint16_t key);
  // Every character of the text as a key.
  void PushText(std::string_view text);
  bool Available() const { return count_.load(std::memory_order_acquire) != 0; }
  std::optional<std::uint16_t> Take();
  // Whether a key with this character is waiting anywhere in the buffer.
  bool Holds(std::uint8_t ch) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint16_t> keys_;
  std::atomic<std::size_t> count_{0};  // the checks of every loop pass take no lock
};

}  // namespace quorvel::pc
