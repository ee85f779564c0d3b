// An in-process peer for tests: what the program sends is collected, what the test queues is
// received, the modem lines are whatever the test sets, and everything the program asks of
// the line (DTR, RTS, break, settings) is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pc/link.h"

namespace quorvel::link {

class ScriptedLink final : public pc::Link {
 public:
  std::string Name() const override { return "scripted"; }

  std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  void SetModemControl(bool dtr, bool rts) override;
  pc::ModemLines GetModemLines() override;
  void ApplyLineSettings(const pc::LineSettings& settings) override;
  void SetBreak(bool on) override;
  bool ReadUnderCredit() const override { return underCredit_; }

  // Test side.
  void Queue(std::string_view bytes);
  std::string TakeSent();
  std::string Sent() const;
  void SetModemLines(const pc::ModemLines& lines);
  // Without credit the link pushes everything at once, as a fast real line would.
  void SetReadUnderCredit(bool on) { underCredit_ = on; }
  // A far end that stops reading: the link takes at most room more bytes (SIZE_MAX: all).
  void SetWriteRoom(std::size_t room);
  // Called with every chunk the program sends, so that a peer can answer.
  void OnSent(std::function<void(ScriptedLink&, std::string_view)> responder);

  bool Dtr() const;
  bool Rts() const;
  bool BreakOn() const;
  int BreakCount() const;
  pc::LineSettings Settings() const;
  int SettingsApplied() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint8_t> incoming_;
  std::string sent_;
  std::string allSent_;
  pc::ModemLines lines_;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  int breakCount_ = 0;
  pc::LineSettings settings_;
  int settingsApplied_ = 0;
  bool underCredit_ = true;
  std::size_t writeRoom_ = SIZE_MAX;
  std::function<void(ScriptedLink&, std::string_view)> responder_;
};

}  // namespace quorvel::link
