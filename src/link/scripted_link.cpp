/*
 * Passes bytes between a program and the test that drives it, through buffers in memory. Queue
 * fills incoming_ for Read to empty, while Write collects into sent_ and allSent_ and then lets
 * the responder answer. The methods here take mutex_, so the two sides may run on different
 * threads.
 */
#include "link/scripted_link.h"

#include <algorithm>

namespace quorvel::link {

std::size_t ScriptedLink::Read(std::uint8_t* buffer, std::size_t max) {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  while (n < max && !incoming_.empty()) {
    buffer[n++] = incoming_.front();
    incoming_.pop_front();
  }
  return n;
}

std::size_t ScriptedLink::Write(const std::uint8_t* data, std::size_t size) {
  std::function<void(ScriptedLink&, std::string_view)> responder;
  std::string chunk;
  {
    std::lock_guard lock(mutex_);
    size = std::min(size, writeRoom_);
    // SIZE_MAX stands for no limit and is not counted down. With room 3, a Write of 5 bytes takes
    // 3 and returns 3, and the next returns 0 without calling the responder.
    if (writeRoom_ != SIZE_MAX) writeRoom_ -= size;
    if (size == 0) return 0;
    chunk.assign(reinterpret_cast<const char*>(data), size);
    sent_ += chunk;
    allSent_ += chunk;
    responder = responder_;
  }
  // Called from a copy after the lock is released: a responder that calls Queue or OnSent would
  // otherwise block on the mutex its own thread holds.
  if (responder) responder(*this, chunk);
  return size;
}

void ScriptedLink::SetWriteRoom(std::size_t room) {
  std::lock_guard lock(mutex_);
  writeRoom_ = room;
}

void ScriptedLink::SetModemControl(bool dtr, bool rts) {
  std::lock_guard lock(mutex_);
  dtr_ = dtr;
  rts_ = rts;
}

pc::ModemLines ScriptedLink::GetModemLines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ScriptedLink::ApplyLineSettings(const pc::LineSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  ++settingsApplied_;
}

void ScriptedLink::SetBreak(bool on) {
  std::lock_guard lock(mutex_);
  // Counts breaks begun, not calls: on, on, off, on makes 2.
  if (on && !break_) ++breakCount_;
  break_ = on;
}

void ScriptedLink::Queue(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

std::string ScriptedLink::TakeSent() {
  std::lock_guard lock(mutex_);
  std::string out;
  // Only sent_ is emptied; allSent_, which Sent returns, keeps the whole history.
  out.swap(sent_);
  return out;
}

std::string ScriptedLink::Sent() const {
  std::lock_guard lock(mutex_);
  return allSent_;
}

void ScriptedLink::SetModemLines(const pc::ModemLines& lines) {
  std::lock_guard lock(mutex_);
  lines_ = lines;
}

void ScriptedLink::OnSent(std::function<void(ScriptedLink&, std::string_view)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

bool ScriptedLink::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}
bool ScriptedLink::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}
bool ScriptedLink::BreakOn() const {
  std::lock_guard lock(mutex_);
  return break_;
}
int ScriptedLink::BreakCount() const {
  std::lock_guard lock(mutex_);
  return breakCount_;
}
pc::LineSettings ScriptedLink::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}
int ScriptedLink::SettingsApplied() const {
  std::lock_guard lock(mutex_);
  return settingsApplied_;
}

}  // namespace quorvel::link
