// The screen of a test machine: nothing is drawn; a test reads the cells back from screen
// memory and counts the bells.
#pragma once

#include <string>
#include <vector>

#include "pc/display.h"

namespace quorvel::ui {

class HeadlessScreen final : public pc::Display {
 public:
  bool Draw(const pc::Memory&, const pc::CursorState&, std::uint8_t) override {
    ++draws_;
    return true;
  }
  void Bell() override { ++bells_; }
  void Notice(const std::string& text) override { notices_.push_back(text); }
  int Bells() const { return bells_; }
  int Draws() const { return draws_; }
  const std::vector<std::string>& Notices() const { return notices_; }

 private:
  int bells_ = 0;
  int draws_ = 0;
  std::vector<std::string> notices_;
};

// A row (1-based) of the text screen as characters, of the page shown.
std::string ScreenRow(const pc::Memory& memory, int row);
// The attribute byte of a cell (1-based).
std::uint8_t ScreenAttr(const pc::Memory& memory, int column, int row);

}  // namespace quorvel::ui
