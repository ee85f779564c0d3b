/*
 * Queues keys under one mutex and republishes the queue's size in an atomic after each change, so
 * that Available can answer without the lock.
 */
#include "pc/keyboard.h"

namespace quorvel::pc {

void Keyboard::Push(std::uint16_t key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(key);
  count_.store(keys_.size(), std::memory_order_release);
}

void Keyboard::PushText(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Through uint8_t first: where char is signed, 0xE9 would otherwise widen to 0xFFE9 and gain a
  // scan code.
  for (char c : text)
    keys_.push_back(static_cast<std::uint8_t>(c));
  count_.store(keys_.size(), std::memory_order_release);
}

std::optional<std::uint16_t> Keyboard::Take() {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  std::uint16_t key = keys_.front();
  keys_.pop_front();
  count_.store(keys_.size(), std::memory_order_release);
  return key;
}

bool Keyboard::Holds(std::uint8_t ch) const {
  std::lock_guard lock(mutex_);
  for (std::uint16_t key : keys_)
    if ((key & 0xFF) == ch) return true;
  return false;
}

}  // namespace quorvel::pc
